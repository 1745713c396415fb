#pragma once

// An authorization that a process of a test user creates and keeps while the test hands
// its external form to other processes, to see what they get with it.
//
//     HeldAuthorization held(world, world.user(), [](AuthorizationRef a) {
//         return statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
//     });
//     held.report();  // what `obtain` returned, in the creator
//     held.form();    // the external form, good until finish()
//     held.finish();  // the creator destroys the rights and ends; its exit status

#include "AuthorizationWorld.h"

#include <Security/Authorization.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace TestSupport {

class HeldAuthorization {
public:
    HeldAuthorization(const AuthorizationWorld& world, const TestUser& who,
                      const std::function<std::string(AuthorizationRef)>& obtain) {
        int handOver[2];
        int done[2];
        if (::pipe(handOver) != 0 || ::pipe(done) != 0) {
            throw std::runtime_error("pipe failed");
        }
        fCreator = ::fork();
        if (fCreator == 0) {
            ::close(handOver[0]);
            ::close(done[1]);
            ::_exit(world.runAs(who, [&] { return create(obtain, handOver[1], done[0]); }));
        }
        ::close(handOver[1]);
        ::close(done[0]);
        fDone = done[1];
        std::uint32_t size = 0;
        if (readExactly(handOver[0], &size, sizeof(size))) {
            fReport.resize(size);
            if (!readExactly(handOver[0], fReport.data(), size) ||
                !readExactly(handOver[0], fForm.bytes, sizeof(fForm.bytes))) {
                fReport = "no external form";
            }
        } else {
            fReport = "the creator did not report";
        }
        ::close(handOver[0]);
    }
    ~HeldAuthorization() { finish(); }

    HeldAuthorization(const HeldAuthorization&) = delete;
    HeldAuthorization& operator=(const HeldAuthorization&) = delete;

    const std::string& report() const { return fReport; }
    const AuthorizationExternalForm& form() const { return fForm; }

    int finish() {
        if (fCreator <= 0) {
            return fStatus;
        }
        ::close(fDone);
        int status = 0;
        while (::waitpid(fCreator, &status, 0) < 0 && errno == EINTR) {
        }
        fCreator = -1;
        fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return fStatus;
    }

private:
    // In the creator: obtains, hands the report and the form over, and holds the
    // authorization until the test closes `done`.
    static int create(const std::function<std::string(AuthorizationRef)>& obtain, int out,
                      int done) {
        AuthorizationRef authorization = nullptr;
        AuthorizationExternalForm form{};
        if (AuthorizationCreate(nullptr, nullptr, 0, &authorization) != 0 ||
            AuthorizationMakeExternalForm(authorization, &form) != 0) {
            return 1;
        }
        const std::string report = obtain(authorization);
        const auto size = static_cast<std::uint32_t>(report.size());
        const bool handed = ::write(out, &size, sizeof(size)) == sizeof(size) &&
                            ::write(out, report.data(), size) == static_cast<ssize_t>(size) &&
                            ::write(out, form.bytes, sizeof(form.bytes)) == sizeof(form.bytes);
        ::close(out);
        char byte = 0;
        (void)!::read(done, &byte, 1);
        AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
        return handed ? 0 : 2;
    }

    static bool readExactly(int fd, void* bytes, std::size_t size) {
        auto* cursor = static_cast<char*>(bytes);
        while (size > 0) {
            const ssize_t n = ::read(fd, cursor, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            cursor += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t fCreator = -1;
    int fDone = -1;
    int fStatus = -1;
    std::string fReport;
    AuthorizationExternalForm fForm{};
};

} // namespace TestSupport
