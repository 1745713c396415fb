#include "UsbResetJob.h"

#include "UsbReset.h"

#include <IOKit/IOReturn.h>

#include <system_error>
#include <utility>

namespace IOKitServer {

UsbResetJob::UsbResetJob(std::string devnode, std::string syspath, bool mayReauthorize)
    : fStatus(kIOReturnNotReady) {
    if (!fDone.isValid()) {
        return;
    }
    try {
        fThread = std::thread(
            [this, devnode = std::move(devnode), syspath = std::move(syspath), mayReauthorize] {
                fStatus = UsbReset::reset(devnode, syspath, mayReauthorize);
                fDone.wake();
            });
    } catch (const std::system_error&) {
        // No thread: isValid() says so, and the caller answers without a reset.
    }
}

UsbResetJob::~UsbResetJob() {
    if (fThread.joinable()) {
        fThread.join();
    }
}

} // namespace IOKitServer
