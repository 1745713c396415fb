/*
 * Answers ioctls on an emulated usbfs node through a umockdev handler, counting resets under a
 * mutex so that a test thread can wait for them.
 */
#include "UsbfsEmulation.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

namespace TestSupport {

UsbfsEmulation::UsbfsEmulation() : fHandler(umockdev_ioctl_base_new()) {
    g_signal_connect(fHandler, "handle-ioctl", G_CALLBACK(onIoctl), this);
}

UsbfsEmulation::~UsbfsEmulation() {
    // The handler is reference counted and may outlive this object, so the callback is cut off
    // first.
    g_signal_handlers_disconnect_by_data(fHandler, this);
    g_object_unref(fHandler);
}

size_t UsbfsEmulation::resets() const {
    std::lock_guard lock(fMutex);
    return fResets;
}

bool UsbfsEmulation::waitForResets(size_t count, int timeoutMilliseconds) const {
    std::unique_lock lock(fMutex);
    // The count runs from construction, so resets that came before the call satisfy it at once.
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                             [&] { return fResets >= count; });
}

gboolean UsbfsEmulation::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* emulation = static_cast<UsbfsEmulation*>(self);
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_RESET) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    {
        // Counted before the request completes, so a client whose reset has returned is already
        // included.
        std::lock_guard lock(emulation->fMutex);
        ++emulation->fResets;
    }
    emulation->fChanged.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

} // namespace TestSupport
