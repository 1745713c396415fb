#pragma once

// The served I/O Registry: a root, the live entries below it in the order they were
// published, and matching against a matching dictionary.

#include "RegistryEntry.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace IOKitServer {

class Registry {
public:
    Registry();

    RegistryEntry& root() { return *fRoot; }
    // A fresh entry, not yet in the tree.
    std::shared_ptr<RegistryEntry> makeEntry(RegistryEntry::Role role,
                                             std::vector<std::string> classChain, Device* device);
    // Puts `entry` and its subtree below `parent` and makes them live, in tree order;
    // returns the entries published, in that order.
    std::vector<RegistryEntry*> publish(RegistryEntry& parent,
                                        const std::shared_ptr<RegistryEntry>& entry);
    // Takes `entry` and its subtree out of the registry.
    void terminate(RegistryEntry& entry);

    // A live entry, or null.
    RegistryEntry* find(uint64_t id) const;
    // Live entries that match, in publication order.
    std::vector<RegistryEntry*> match(const PropertyValue& matching) const;
    static bool matches(const RegistryEntry& entry, const PropertyValue& matching);
    // The live descendants of `entry` in tree order (depth first, parents first).
    static void collectDescendants(const RegistryEntry& entry, bool recursive,
                                   std::vector<RegistryEntry*>& out);

    size_t liveCount() const { return fByID.size(); }
    // Live entries in publication order.
    std::vector<RegistryEntry*> inOrder() const;

private:
    void publishTree(const std::shared_ptr<RegistryEntry>& entry, std::vector<RegistryEntry*>& out);
    void forget(RegistryEntry& entry);

    uint64_t fNextID = 0x100000100;
    std::shared_ptr<RegistryEntry> fRoot;
    std::unordered_map<uint64_t, std::shared_ptr<RegistryEntry>> fByID;
    // Publication sequence numbers give the fixed registry order.
    std::unordered_map<uint64_t, uint64_t> fSequence;
    uint64_t fNextSequence = 0;
};

} // namespace IOKitServer
