#pragma once

// Names of rights.

// The right needed to start a tool as root.
#define kAuthorizationRightExecute "system.privilege.admin"
