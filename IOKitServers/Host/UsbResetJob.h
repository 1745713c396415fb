#pragma once

// One USB reset carried out on a thread of its own: USBDEVFS_RESET may take the kernel
// seconds, and the server's thread serves every other client meanwhile. The server's
// thread watches descriptor() and, once it is readable, takes result(). Destruction
// waits for the reset to end.

#include <System/ErrorOr.h>
#include <System/WakeUpPipe.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace IOKitServer {

class UsbResetJob {
public:
    // The reset under way; an error when the pipe or the thread could not be made
    // (nothing was reset). `mayReauthorize`: see UsbReset::reset.
    static Platform::ErrorOr<std::unique_ptr<UsbResetJob>>
    start(std::string devnode, std::string syspath, bool mayReauthorize);
    ~UsbResetJob();
    UsbResetJob(const UsbResetJob&) = delete;
    UsbResetJob& operator=(const UsbResetJob&) = delete;

    // Readable once the reset has ended.
    int descriptor() const { return fDone.readDescriptor(); }
    // The reset's result, once descriptor() was readable.
    Platform::ErrorOr<void> result() const;

private:
    UsbResetJob() = default;

    Platform::WakeUpPipe fDone;
    mutable std::mutex fLock;
    Platform::ErrorOr<void> fResult; // guarded by fLock
    std::thread fThread;
};

} // namespace IOKitServer
