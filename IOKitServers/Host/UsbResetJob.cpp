/*
 * Runs one reset on a worker thread, stores its outcome under fLock and only then wakes the pipe,
 * so that whoever the pipe wakes finds the outcome in place.
 */
#include "UsbResetJob.h"

#include "UsbReset.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace IOKitServer {

Platform::ErrorOr<std::unique_ptr<UsbResetJob>>
UsbResetJob::start(std::string devnode, std::string syspath, bool mayReauthorize) {
    std::unique_ptr<UsbResetJob> job(new UsbResetJob);
    if (!job->fDone.isValid()) {
        return Platform::Error::fromErrno("no pipe to learn the reset's end by");
    }
    // The thread can keep a raw pointer: returning the unique_ptr does not move the object, and
    // the destructor joins before the members go.
    UsbResetJob* self = job.get();
    try {
        job->fThread = std::thread(
            [self, devnode = std::move(devnode), syspath = std::move(syspath), mayReauthorize] {
                auto result = UsbReset::reset(devnode, syspath, mayReauthorize);
                {
                    std::lock_guard lock(self->fLock);
                    self->fResult = std::move(result);
                }
                self->fDone.wake();
            });
    } catch (const std::system_error& error) {
        // fThread is not joinable here, so destroying job does not wait.
        return Platform::Error::fromCode(error.code().value(), "no thread for the reset");
    }
    return job;
}

UsbResetJob::~UsbResetJob() {
    if (fThread.joinable()) {
        fThread.join();
    }
}

Platform::ErrorOr<void> UsbResetJob::result() const {
    std::lock_guard lock(fLock);
    return fResult;
}

} // namespace IOKitServer
