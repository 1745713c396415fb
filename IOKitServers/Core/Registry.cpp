/*
 * Keeps the tree of entries together with an index of the live ones by ID, and answers lookups and
 * matching from that index. An entry is made first, filled by the caller, and becomes visible when
 * publish() hangs it in the tree and enters its whole subtree in the index; terminate() reverses
 * this. The index is unordered, so each published entry also gets a sequence number that fixes its
 * place in the results.
 */
#include "Registry.h"

#include <algorithm>

namespace IOKitServer {

// The root is live but enters neither map, so inOrder(), match() and liveCount() leave it out, and
// find() tests for it separately.
Registry::Registry() {
    fRoot = makeEntry(RegistryEntry::Role::Root, {"IORegistryEntry"}, nullptr);
    fRoot->properties().set("IOClass", PropertyValue::string("IORegistryEntry"));
    fRoot->setLive(true);
}

std::shared_ptr<RegistryEntry>
Registry::makeEntry(RegistryEntry::Role role, std::vector<std::string> classChain, Device* device) {
    // IDs count up from 0x100000100, which the root takes, and are not given out again after an
    // entry terminates.
    return std::make_shared<RegistryEntry>(fNextID++, role, std::move(classChain), device);
}

std::vector<RegistryEntry*> Registry::publish(RegistryEntry& parent,
                                              const std::shared_ptr<RegistryEntry>& entry) {
    parent.addChild(entry);
    std::vector<RegistryEntry*> published;
    publishTree(entry, published);
    return published;
}

// Parents are entered before their children: for an entry with children A and B, where A has a
// child C, the order is entry, A, C, B. The two maps gain an ID together here and lose it together
// in forget(), which the lookups in inOrder() rely on.
void Registry::publishTree(const std::shared_ptr<RegistryEntry>& entry,
                           std::vector<RegistryEntry*>& out) {
    entry->setLive(true);
    fByID[entry->id()] = entry;
    fSequence[entry->id()] = fNextSequence++;
    out.push_back(entry.get());
    for (const auto& child : entry->children()) {
        publishTree(child, out);
    }
}

void Registry::terminate(RegistryEntry& entry) {
    // Keep the entry alive while it is unhooked from its parent.
    const auto self = fByID.count(entry.id()) != 0 ? fByID[entry.id()] : nullptr;
    forget(entry);
    if (entry.parent() != nullptr) {
        entry.parent()->removeChild(&entry);
    }
}

// Takes the subtree out of the index, children first. The links between its entries stay, so the
// loop does not change the list it walks; terminate() cuts just the link at the top.
void Registry::forget(RegistryEntry& entry) {
    for (const auto& child : entry.children()) {
        forget(*child);
    }
    entry.setLive(false);
    fSequence.erase(entry.id());
    fByID.erase(entry.id());
}

RegistryEntry* Registry::find(uint64_t id) const {
    if (id == fRoot->id()) {
        return fRoot.get();
    }
    const auto it = fByID.find(id);
    return it == fByID.end() ? nullptr : it->second.get();
}

// The pointers are borrowed from the index and do not keep their entries alive.
std::vector<RegistryEntry*> Registry::inOrder() const {
    std::vector<RegistryEntry*> entries;
    entries.reserve(fByID.size());
    for (const auto& [id, entry] : fByID) {
        entries.push_back(entry.get());
    }
    std::sort(entries.begin(), entries.end(), [this](RegistryEntry* a, RegistryEntry* b) {
        return fSequence.at(a->id()) < fSequence.at(b->id());
    });
    return entries;
}

std::vector<RegistryEntry*> Registry::match(const PropertyValue& matching) const {
    std::vector<RegistryEntry*> found;
    for (RegistryEntry* entry : inOrder()) {
        if (matches(*entry, matching)) {
            found.push_back(entry);
        }
    }
    return found;
}

// Each of the three keys narrows the match, and one that is absent excludes nothing: an empty
// dictionary matches every entry. A key with a value of the wrong type matches none, and other
// keys are ignored.
bool Registry::matches(const RegistryEntry& entry, const PropertyValue& matching) {
    if (!matching.isDictionary()) {
        return false;
    }
    const PropertyValue* providerClass = matching.find("IOProviderClass");
    if (providerClass != nullptr &&
        (!providerClass->isString() || !entry.conformsTo(providerClass->stringValue()))) {
        return false;
    }
    const PropertyValue* nameMatch = matching.find("IONameMatch");
    // This compares the entry's own class, whereas IOProviderClass above also accepts a
    // superclass. With the class chain B, A, an IOProviderClass of A matches and an IONameMatch of
    // A does not.
    if (nameMatch != nullptr &&
        (!nameMatch->isString() || nameMatch->stringValue() != entry.className())) {
        return false;
    }
    const PropertyValue* propertyMatch = matching.find("IOPropertyMatch");
    if (propertyMatch != nullptr) {
        if (!propertyMatch->isDictionary()) {
            return false;
        }
        for (const auto& [key, wanted] : propertyMatch->entries()) {
            const PropertyValue* have = entry.properties().find(key);
            // Every wanted property must be present and equal; one difference rules the entry out.
            if (have == nullptr || !(*have == wanted)) {
                return false;
            }
        }
    }
    return true;
}

void Registry::collectDescendants(const RegistryEntry& entry, bool recursive,
                                  std::vector<RegistryEntry*>& out) {
    for (const auto& child : entry.children()) {
        // An entry that is not live hides its whole subtree, as the walk does not go below it.
        if (!child->isLive()) {
            continue;
        }
        out.push_back(child.get());
        if (recursive) {
            collectDescendants(*child, true, out);
        }
    }
}

} // namespace IOKitServer
