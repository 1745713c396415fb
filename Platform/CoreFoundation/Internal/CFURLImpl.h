#pragma once

// File URLs: a path and whether it names a folder. A relative path keeps the working
// folder of the moment it was made as its base.

#include <CoreFoundation/CFURL.h>

#include "Internal/CFRuntime.h"

#include <string>

struct __CFURL final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kURLTypeID;

    // path: non-empty, without trailing slashes (except the root itself).
    __CFURL(std::string path, bool isDirectory, std::string base);
    ~__CFURL() override;

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override {
        const auto& o = static_cast<const __CFURL&>(other);
        return absolutePath() == o.absolutePath() && fIsDirectory == o.fIsDirectory;
    }
    CFHashCode hash() const override {
        std::string path = absolutePath();
        return CF::hashBytes(path.data(), path.size());
    }
    std::string describe() const override;

    std::string absolutePath() const {
        return fBase.empty() ? fPath : (fBase == "/" ? "/" : fBase + "/") + fPath;
    }

    const std::string fPath;
    const bool fIsDirectory;
    const std::string fBase; // empty for an absolute path
    CFStringRef fString = nullptr;
};

namespace CF {
// A URL for path, made absolute against the working folder when relative; NULL for "".
__CFURL* makeFileURL(std::string path, bool isDirectory);
} // namespace CF
