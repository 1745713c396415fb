#pragma once

// Why a call below the Mac-shaped interfaces failed: an errno-like code and a short
// context that says what was being done ("open /dev/snd/controlC1"). The layers that
// speak IOReturn, OSStatus or a URL error turn it into theirs where their calls return.

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace Platform {

class Error {
public:
    // errno as the failed call left it.
    static Error fromErrno(std::string context) { return Error(errno, std::move(context)); }
    // `code` is an errno value; a negative one (as ALSA, libudev and the kernel's own
    // interfaces return them) is taken by its size.
    static Error fromCode(int code, std::string context) {
        return Error(code < 0 ? -code : code, std::move(context));
    }

    int code() const { return fCode; }
    const std::string& context() const { return fContext; }

    // "context: the system's text for the code", for logs and error output.
    std::string message() const {
        std::string text = fContext;
        if (fCode != 0) {
            text += (text.empty() ? "" : ": ");
            text += std::strerror(fCode);
        }
        return text;
    }

    // The same failure seen one level up: "outer: context".
    Error within(const std::string& outer) const {
        return Error(fCode, fContext.empty() ? outer : outer + ": " + fContext);
    }

    bool operator==(const Error&) const = default;

private:
    Error(int code, std::string context) : fCode(code), fContext(std::move(context)) {}

    int fCode;
    std::string fContext;
};

} // namespace Platform
