#pragma once

// One entry of the served I/O Registry in the IOService plane: its class with the
// superclass chain, its properties, its place in the tree and its registry entry ID.

#include <IOKit/protocol/PropertyValue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class Device;

class RegistryEntry {
public:
    // What the entry stands for, so that requests on it reach the right code.
    enum class Role { Root, USBDevice, UserClientService, ClassDriver, AudioDevice, Interface };

    RegistryEntry(uint64_t id, Role role, std::vector<std::string> classChain, Device* device);

    uint64_t id() const { return fID; }
    Role role() const { return fRole; }
    const std::string& className() const { return fClassChain.front(); }
    const std::vector<std::string>& classChain() const { return fClassChain; }
    bool conformsTo(const std::string& className) const;

    PropertyValue& properties() { return fProperties; }
    const PropertyValue& properties() const { return fProperties; }

    RegistryEntry* parent() const { return fParent; }
    const std::vector<std::shared_ptr<RegistryEntry>>& children() const { return fChildren; }
    void addChild(const std::shared_ptr<RegistryEntry>& child);
    void removeChild(const RegistryEntry* child);

    // The physical device the entry belongs to; null for the root.
    Device* device() const { return fDevice; }
    bool isLive() const { return fLive; }
    void setLive(bool live) { fLive = live; }

private:
    uint64_t fID;
    Role fRole;
    std::vector<std::string> fClassChain;
    PropertyValue fProperties = PropertyValue::dictionary();
    RegistryEntry* fParent = nullptr;
    std::vector<std::shared_ptr<RegistryEntry>> fChildren;
    Device* fDevice;
    bool fLive = false;
};

} // namespace IOKitServer
