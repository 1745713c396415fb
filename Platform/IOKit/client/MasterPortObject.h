#pragma once

// What the master port's name stands for; it carries nothing but its references.

#include <Mach/PortObject.h>

namespace IOKitClient {

class MasterPortObject final : public Platform::Mach::PortObject {};

} // namespace IOKitClient
