// plutil: checks, shows and rewrites property-list files.
//   plutil -lint FILE...                  "FILE: OK" or the reason; status 1 if any is bad
//   plutil -p FILE                        a readable dump
//   plutil -convert xml1 [-o OUT] FILE    rewrite in the XML format (in place without -o)

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include "PlistPrinter.h"
#include "ReplacementFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: plutil -lint FILE...\n"
                          "       plutil -p FILE\n"
                          "       plutil -convert xml1 [-o OUT] FILE\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

std::string urlError(SInt32 code) {
    switch (code) {
    case kCFURLResourceNotFoundError:
        return "No such file";
    case kCFURLResourceAccessViolationError:
        return "Not a regular file of at most 1 MiB, or not readable";
    default:
        return "Cannot read the file (error " + std::to_string(code) + ")";
    }
}

std::string utf8(CFStringRef string) {
    char buffer[2048];
    return CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "?";
}

CFRef<CFURLRef> fileURL(const std::string& path) {
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        false));
}

bool isSymbolicLink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Reads and parses path; on failure returns NULL and the reason.
CFRef<CFPropertyListRef> load(const std::string& path, std::string& reason) {
    CFRef<CFURLRef> url = fileURL(path);
    CFDataRef data = nullptr;
    SInt32 error = 0;
    if (!url || !CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &data, nullptr,
                                                          nullptr, &error)) {
        // The read never follows a link at the file's place: say so rather than leave the
        // user to wonder why a file that is there cannot be read.
        reason = isSymbolicLink(path) ? "Is a symbolic link, which plutil does not follow"
                                      : urlError(error);
        return {};
    }
    CFRef<CFDataRef> bytes = CFRef<CFDataRef>::adopt(data);
    CFStringRef errorString = nullptr;
    CFRef<CFPropertyListRef> plist =
        CFRef<CFPropertyListRef>::adopt(CFPropertyListCreateFromXMLData(
            nullptr, bytes.get(), kCFPropertyListImmutable, &errorString));
    if (!plist) {
        reason = errorString != nullptr ? utf8(errorString) : "Not a property list";
        if (errorString != nullptr) {
            CFRelease(errorString);
        }
    }
    return plist;
}

int lint(const std::vector<std::string>& files) {
    if (files.empty()) {
        return usage();
    }
    int status = 0;
    for (const std::string& file : files) {
        std::string reason;
        if (load(file, reason)) {
            std::printf("%s: OK\n", file.c_str());
        } else {
            std::printf("%s: %s\n", file.c_str(), reason.c_str());
            status = 1;
        }
    }
    return status;
}

int print(const std::string& file) {
    std::string reason;
    CFRef<CFPropertyListRef> plist = load(file, reason);
    if (!plist) {
        std::fprintf(stderr, "plutil: %s: %s\n", file.c_str(), reason.c_str());
        return 1;
    }
    std::fputs(PlistPrinter::print(plist.get()).c_str(), stdout);
    return 0;
}

mode_t modeFor(const std::string& target) {
    struct stat info;
    if (::stat(target.c_str(), &info) == 0) {
        return info.st_mode;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A sticky folder lets only the file's owner replace it, though a file of 0666 may be
// written by anyone: then the complete new bytes are written over the old ones, in place,
// with the same safe write as the settings file's (no links, only a regular file with no
// other name).
int rewriteInPlace(const std::string& target, CFDataRef xml, const std::string& refusal) {
    CFRef<CFURLRef> url = fileURL(target);
    SInt32 error = 0;
    if (!url || !CFURLWriteDataAndPropertiesToResource(url.get(), xml, nullptr, &error)) {
        std::fprintf(stderr, "plutil: %s; writing it in place failed too (error %d)\n",
                     refusal.c_str(), static_cast<int>(error));
        return 1;
    }
    std::fprintf(stderr, "plutil: %s; rewrote it in place instead (same owner and rights)\n",
                 refusal.c_str());
    return 0;
}

int convert(const std::string& format, const std::string& file, const std::string& out) {
    if (format != "xml1") {
        std::fprintf(stderr, "plutil: unsupported format '%s' (only xml1)\n", format.c_str());
        return 1;
    }
    std::string reason;
    CFRef<CFPropertyListRef> plist = load(file, reason);
    if (!plist) {
        std::fprintf(stderr, "plutil: %s: %s\n", file.c_str(), reason.c_str());
        return 1;
    }
    CFRef<CFDataRef> xml =
        CFRef<CFDataRef>::adopt(CFPropertyListCreateXMLData(nullptr, plist.get()));
    if (!xml) {
        std::fprintf(stderr, "plutil: %s: cannot be written as XML\n", file.c_str());
        return 1;
    }
    const auto* bytes = CFDataGetBytePtr(xml.get());
    auto length = static_cast<std::size_t>(CFDataGetLength(xml.get()));
    if (out == "-") {
        return std::fwrite(bytes, 1, length, stdout) == length ? 0 : 1;
    }
    std::string target = out.empty() ? file : out;
    ReplacementFile replacement(target, modeFor(target));
    if (replacement.write(bytes, length) && replacement.commit()) {
        return 0;
    }
    if (!replacement.renameRefused()) {
        std::fprintf(stderr, "plutil: %s\n", replacement.error().c_str());
        return 1;
    }
    return rewriteInPlace(target, xml.get(), replacement.error());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "-help" || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "-lint") {
        return lint(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "-p") {
        return args.size() == 2 ? print(args[1]) : usage();
    }
    if (args[0] == "-convert") {
        if (args.size() == 3) {
            return convert(args[1], args[2], "");
        }
        if (args.size() == 5 && args[2] == "-o") {
            return convert(args[1], args[4], args[3]);
        }
        return usage();
    }
    return usage();
}
