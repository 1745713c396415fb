#pragma once

// One USB reset carried out on a thread of its own: USBDEVFS_RESET may take the kernel
// seconds, and the server's thread serves every other client meanwhile. The server's
// thread watches descriptor() and, once it is readable, takes status(). Destruction
// waits for the reset to end.

#include <System/WakeUpPipe.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace IOKitServer {

class UsbResetJob {
public:
    // `mayReauthorize`: see UsbReset::reset.
    UsbResetJob(std::string devnode, std::string syspath, bool mayReauthorize);
    ~UsbResetJob();
    UsbResetJob(const UsbResetJob&) = delete;
    UsbResetJob& operator=(const UsbResetJob&) = delete;

    // False when the pipe or the thread could not be made (nothing was reset).
    bool isValid() const { return fDone.isValid() && fThread.joinable(); }
    // Readable once the reset has ended.
    int descriptor() const { return fDone.readDescriptor(); }
    // The reset's IOReturn, once descriptor() was readable.
    int32_t status() const { return fStatus.load(); }

private:
    Platform::WakeUpPipe fDone;
    std::atomic<int32_t> fStatus;
    std::thread fThread;
};

} // namespace IOKitServer
