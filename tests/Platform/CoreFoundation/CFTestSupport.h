/*
 * Gives tests a temporary folder that cleans up after itself, whole-file reads and writes, and
 * short conversions between C++ strings and Core Foundation data, strings and file URLs. The
 * functions that create Core Foundation objects return them in a CFRef, so a test has no release
 * to write for them. File contents travel in std::string as raw bytes, so NULs and malformed text
 * survive the trip.
 */
#pragma once

// Helpers for the Core Foundation tests: a scratch folder and file contents.

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace CFTest {

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cf-test-XXXXXX").string();
        fPath = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        // With an error_code, a failed removal is reported here instead of being thrown out of the
        // destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path(const std::string& name) const { return fPath + "/" + name; }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An existing file is cut and refilled, so it keeps its owner and mode.
inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string fixture(const std::string& name) {
    return readFile(std::string(VELTO_CF_FIXTURES) + "/" + name);
}

inline CFRef<CFDataRef> dataOf(const std::string& bytes) {
    return CFRef<CFDataRef>::adopt(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
}

inline std::string bytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
}

inline CFRef<CFURLRef> fileURL(const std::string& path, bool isDirectory = false) {
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        isDirectory));
}

inline CFRef<CFStringRef> string(const char* utf8) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

} // namespace CFTest
