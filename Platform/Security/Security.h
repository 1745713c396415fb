#pragma once

// The Security framework's Authorization Services.

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>
