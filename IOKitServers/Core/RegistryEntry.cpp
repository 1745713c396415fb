/*
 * Holds an entry's class chain and its links in the tree. A parent shares ownership of its
 * children, while a child points back with a plain pointer, so the links form no ownership cycle.
 */
#include "RegistryEntry.h"

#include <algorithm>

namespace IOKitServer {

RegistryEntry::RegistryEntry(uint64_t id, Role role, std::vector<std::string> classChain,
                             Device* device)
    : fID(id), fRole(role), fClassChain(std::move(classChain)), fDevice(device) {
    // className() returns the front of the chain, so the chain must not be empty.
    if (fClassChain.empty()) {
        fClassChain.push_back("IORegistryEntry");
    }
}

bool RegistryEntry::conformsTo(const std::string& className) const {
    return std::find(fClassChain.begin(), fClassChain.end(), className) != fClassChain.end();
}

void RegistryEntry::addChild(const std::shared_ptr<RegistryEntry>& child) {
    child->fParent = this;
    fChildren.push_back(child);
}

void RegistryEntry::removeChild(const RegistryEntry* child) {
    std::erase_if(fChildren, [child](const auto& c) { return c.get() == child; });
}

} // namespace IOKitServer
