/*
 * Wraps umockdev's C calls for one test bed, which lives as long as the object. Adding devices and
 * attaching or detaching a handler throw std::runtime_error when umockdev reports failure; the
 * other calls report none. Removal goes beyond umockdev: it also deletes leftover links and nodes
 * straight from the bed's root directory, whose path is kept from construction.
 */
#include "UmockdevTestbed.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace TestSupport {

namespace {

// Takes ownership of `text`, which is freed once copied; null gives an empty string.
std::string takeString(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

void check(gboolean ok, GError* error, const std::string& what) {
    if (ok) {
        return;
    }
    const std::string message = what + ": " + (error != nullptr ? error->message : "failed");
    if (error != nullptr) {
        g_error_free(error);
    }
    throw std::runtime_error(message);
}

// The result starts with /sys either way: "/devices/x" becomes "/sys/devices/x", and
// "/sys/devices/x" stays as it is.
std::string withoutSys(const std::string& syspath) {
    return syspath.rfind("/sys/", 0) == 0 ? syspath : "/sys" + syspath;
}

} // namespace

// `fRoot` is read from `fBed`, so `fBed` must stay declared first in the class.
UmockdevTestbed::UmockdevTestbed()
    : fBed(umockdev_testbed_new()), fRoot(takeString(umockdev_testbed_get_root_dir(fBed))) {}

UmockdevTestbed::~UmockdevTestbed() {
    g_object_unref(fBed);
}

void UmockdevTestbed::add(const std::string& description) {
    GError* error = nullptr;
    check(umockdev_testbed_add_from_string(fBed, description.c_str(), &error), error,
          "umockdev description");
}

void UmockdevTestbed::remove(const std::string& syspath) {
    const std::string path = withoutSys(syspath);
    umockdev_testbed_remove_device(fBed, path.c_str());
    std::error_code ignored;
    // The bus's links to the device and its children stay behind (umockdev 0.17), and
    // adding the device again would fail on them.
    const std::filesystem::path links = fRoot + "/sys/bus/usb/devices";
    const std::string name = std::filesystem::path(path).filename().string();
    // With the error code, a bed that has no such directory gives an empty loop instead of an
    // exception.
    for (const auto& link : std::filesystem::directory_iterator(links, ignored)) {
        const std::string linkName = link.path().filename().string();
        // The colon keeps other devices' links: removing "1-2" takes "1-2" and "1-2:1.0", but
        // neither "1-20" nor "1-2.1".
        if (linkName == name || linkName.rfind(name + ":", 0) == 0) {
            std::filesystem::remove(link.path(), ignored);
        }
    }
    for (const char* cls : {"/sys/class/sound"}) {
        for (const auto& link : std::filesystem::directory_iterator(fRoot + cls, ignored)) {
            // exists() follows the link, so this is true for one whose target is gone, whichever
            // device it belonged to.
            if (!std::filesystem::exists(link.path(), ignored)) {
                std::filesystem::remove(link.path(), ignored);
            }
        }
    }
}

void UmockdevTestbed::removeNode(const std::string& devnode) {
    std::error_code ignored;
    // Joined as strings because `devnode` is absolute: the path operator / would drop `fRoot` and
    // name the machine's own node. A node already gone is no error.
    std::filesystem::remove(fRoot + devnode, ignored);
}

void UmockdevTestbed::uevent(const std::string& syspath, const std::string& action) {
    umockdev_testbed_uevent(fBed, withoutSys(syspath).c_str(), action.c_str());
}

void UmockdevTestbed::setAttribute(const std::string& syspath, const std::string& name,
                                   const std::string& value) {
    umockdev_testbed_set_attribute(fBed, withoutSys(syspath).c_str(), name.c_str(), value.c_str());
}

void UmockdevTestbed::setLink(const std::string& syspath, const std::string& name,
                              const std::string& target) {
    umockdev_testbed_set_attribute_link(fBed, withoutSys(syspath).c_str(), name.c_str(),
                                        target.c_str());
}

void UmockdevTestbed::attachIoctl(const std::string& devnode, UMockdevIoctlBase* handler) {
    GError* error = nullptr;
    check(umockdev_testbed_attach_ioctl(fBed, devnode.c_str(), handler, &error), error,
          "attach_ioctl " + devnode);
}

void UmockdevTestbed::detachIoctl(const std::string& devnode) {
    GError* error = nullptr;
    check(umockdev_testbed_detach_ioctl(fBed, devnode.c_str(), &error), error,
          "detach_ioctl " + devnode);
}

int UmockdevTestbed::deviceDescriptor(const std::string& devnode) {
    return umockdev_testbed_get_dev_fd(fBed, devnode.c_str());
}

} // namespace TestSupport
