/*
 * Answers ioctl requests on an emulated usbfs node through a GLib signal handler. onIoctl() counts
 * each reset, then either answers it or parks its client in fHeld until releaseResets(). The mutex
 * guards the counter, flags and list, which the handler shares with the test's calls.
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
    // Answers parked clients first, so no caller stays blocked in its ioctl; it also ends holding,
    // so a late reset isn't parked.
    releaseResets();
    g_signal_handlers_disconnect_by_data(fHandler, this);
    g_object_unref(fHandler);
}

size_t UsbfsEmulation::resets() const {
    std::lock_guard lock(fMutex);
    return fResets;
}

bool UsbfsEmulation::waitForResets(size_t count, int timeoutMilliseconds) const {
    std::unique_lock lock(fMutex);
    // The count runs from construction: after two resets, waiting for another takes `count` 3.
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                             [&] { return fResets >= count; });
}

void UsbfsEmulation::holdResets() {
    std::lock_guard lock(fMutex);
    fHolding = true;
}

void UsbfsEmulation::releaseResets() {
    std::vector<UMockdevIoctlClient*> held;
    {
        std::lock_guard lock(fMutex);
        fHolding = false;
        // Taking the list under the lock lets the clients be completed without holding it.
        held.swap(fHeld);
    }
    for (UMockdevIoctlClient* client : held) {
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(client);
    }
}

void UsbfsEmulation::failResets(int error) {
    std::lock_guard lock(fMutex);
    fError = error;
}

gboolean UsbfsEmulation::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* emulation = static_cast<UsbfsEmulation*>(self);
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_RESET) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    std::unique_lock lock(emulation->fMutex);
    ++emulation->fResets;
    emulation->fChanged.notify_all();
    if (emulation->fHolding) {
        // This reference keeps the client alive after the handler returns; releaseResets() drops
        // it.
        g_object_ref(client);
        emulation->fHeld.push_back(client);
        return TRUE;
    }
    const int error = emulation->fError;
    lock.unlock();
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

} // namespace TestSupport
