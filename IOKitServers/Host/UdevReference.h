#pragma once

// Owns one reference to a libudev object (the context, a device, an enumeration, a
// monitor) and gives it back when it goes; every libudev object is counted alike.

#include <libudev.h>

#include <utility>

namespace IOKitServer {

template <typename T, T* (*Unref)(T*)> class UdevReference {
public:
    UdevReference() = default;
    explicit UdevReference(T* object) : fObject(object) {}
    UdevReference(UdevReference&& other) noexcept
        : fObject(std::exchange(other.fObject, nullptr)) {}
    UdevReference& operator=(UdevReference&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fObject, nullptr));
        }
        return *this;
    }
    UdevReference(const UdevReference&) = delete;
    UdevReference& operator=(const UdevReference&) = delete;
    ~UdevReference() { reset(); }

    T* get() const { return fObject; }
    explicit operator bool() const { return fObject != nullptr; }
    void reset(T* object = nullptr) {
        if (fObject != nullptr) {
            Unref(fObject);
        }
        fObject = object;
    }

private:
    T* fObject = nullptr;
};

using UdevContext = UdevReference<udev, udev_unref>;
using UdevDevice = UdevReference<udev_device, udev_device_unref>;
using UdevEnumeration = UdevReference<udev_enumerate, udev_enumerate_unref>;
using UdevMonitor = UdevReference<udev_monitor, udev_monitor_unref>;

} // namespace IOKitServer
