#pragma once

// The served registry as the servers' `registry` command prints it: an indented tree with
// each entry's class, ID and properties, or the same as JSON (each entry's id, class,
// class chain, properties and children).

#include "PropertyJson.h"
#include "RegistryEntry.h"

#include <string>

namespace IOKitServer {

class RegistryListing {
public:
    static std::string text(const RegistryEntry& root);
    static Json json(const RegistryEntry& root);
};

} // namespace IOKitServer
