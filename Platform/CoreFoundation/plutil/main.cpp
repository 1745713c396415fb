// plutil: checks, shows and rewrites property-list files.
//   plutil -lint FILE...                  "FILE: OK" or the reason; status 1 if any is bad
//   plutil -p FILE                        a readable dump
//   plutil -convert xml1 [-o OUT] FILE    rewrite in the XML format (in place without -o)

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFURLLockedResource.h>
#include <CoreFoundation/CoreFoundation.h>

#include "PlistPrinter.h"
#include "ReplacementFile.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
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
    case kCFURLTimeoutError:
        return "Another program holds the file's lock; try again";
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

// What a file that the parser refuses is, in words: the parser's own reason only for a
// file that looks like XML.
std::string whyNotParsed(CFDataRef bytes, CFStringRef errorString) {
    const auto* start = reinterpret_cast<const char*>(CFDataGetBytePtr(bytes));
    std::string_view text(start, static_cast<std::size_t>(CFDataGetLength(bytes)));
    if (text.starts_with("bplist")) {
        return "a binary property list: not supported (only XML property lists)";
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return "an empty file: not a property list";
    }
    if (text[first] != '<' || errorString == nullptr) {
        return "not a property list";
    }
    return utf8(errorString);
}

CFRef<CFPropertyListRef> parse(CFDataRef bytes, std::string& reason) {
    CFStringRef errorString = nullptr;
    CFRef<CFPropertyListRef> plist = CFRef<CFPropertyListRef>::adopt(
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, &errorString));
    if (!plist) {
        reason = whyNotParsed(bytes, errorString);
    }
    if (errorString != nullptr) {
        CFRelease(errorString);
    }
    return plist;
}

// The file's bytes: through the file this process holds, when it holds it, otherwise read
// under the file's shared lock. NULL and the reason on failure.
CFRef<CFDataRef> readBytes(const std::string& path, const CFURLLockedResource* held,
                           std::string& reason) {
    CFRef<CFURLRef> url = fileURL(path);
    CFDataRef data = nullptr;
    SInt32 error = 0;
    const bool read =
        held != nullptr ? held->copyData(&data, &error)
                        : url && CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &data,
                                                                          nullptr, nullptr, &error);
    if (!read) {
        // The read never follows a link at the file's place: say so rather than leave the
        // user to wonder why a file that is there cannot be read.
        reason = isSymbolicLink(path) ? "Is a symbolic link, which plutil does not follow"
                                      : urlError(error);
        return {};
    }
    return CFRef<CFDataRef>::adopt(data);
}

// Every writer of this platform's file calls holds the file's lock while it writes, so a
// file that does not parse is broken, or being written this moment by a program that
// takes no lock; such a program says nothing when it is done, so give it a moment, once.
constexpr auto kUnlockedWriterGrace = std::chrono::milliseconds(50);

// Reads and parses path; on failure returns NULL and the reason.
CFRef<CFPropertyListRef> load(const std::string& path, std::string& reason,
                              const CFURLLockedResource* held = nullptr) {
    CFRef<CFPropertyListRef> plist;
    for (int look = 0; look < 2 && !plist; ++look) {
        if (look > 0) {
            std::this_thread::sleep_for(kUnlockedWriterGrace);
        }
        CFRef<CFDataRef> bytes = readBytes(path, held, reason);
        if (!bytes) {
            return {};
        }
        plist = parse(bytes.get(), reason);
        if (CFDataGetLength(bytes.get()) == 0 || reason.starts_with("a binary")) {
            break;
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
// other name), through the file this process holds when it holds it.
int rewriteInPlace(const std::string& target, CFDataRef xml, const std::string& refusal,
                   CFURLLockedResource* held) {
    CFRef<CFURLRef> url = fileURL(target);
    SInt32 error = 0;
    const bool written =
        held != nullptr
            ? held->writeData(xml, &error)
            : url && CFURLWriteDataAndPropertiesToResource(url.get(), xml, nullptr, &error);
    if (!written) {
        std::fprintf(stderr, "plutil: %s; writing it in place failed too (error %d)\n",
                     refusal.c_str(), static_cast<int>(error));
        return 1;
    }
    std::fprintf(stderr, "plutil: %s; rewrote it in place instead (same owner and rights)\n",
                 refusal.c_str());
    return 0;
}

// Converting a file in place is a read-modify-write like a settings change: it holds the
// file's exclusive lock from its read to its write, so that no change another program
// makes meanwhile is undone by the converted old copy. A file this process cannot open for
// writing cannot be locked, and nobody but its owner (or root) can change it anyway.
std::unique_ptr<CFURLLockedResource> holdForConversion(const std::string& file,
                                                       std::string& reason) {
    CFRef<CFURLRef> url = fileURL(file);
    auto held = std::make_unique<CFURLLockedResource>(url.get(), false);
    if (held->status() == kCFURLTimeoutError) {
        reason = urlError(kCFURLTimeoutError);
        return nullptr;
    }
    if (held->status() != 0) {
        held.reset();
    }
    reason.clear();
    return held;
}

int convert(const std::string& format, const std::string& file, const std::string& out) {
    if (format != "xml1") {
        std::fprintf(stderr, "plutil: unsupported format '%s' (only xml1)\n", format.c_str());
        return 1;
    }
    const std::string target = out.empty() ? file : out;
    std::string reason;
    std::unique_ptr<CFURLLockedResource> held;
    if (target == file) {
        held = holdForConversion(file, reason);
        if (!held && !reason.empty()) {
            std::fprintf(stderr, "plutil: %s: %s\n", file.c_str(), reason.c_str());
            return 1;
        }
    }
    CFRef<CFPropertyListRef> plist = load(file, reason, held.get());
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
    ReplacementFile replacement(target, modeFor(target));
    if (replacement.write(bytes, length) && replacement.commit()) {
        return 0;
    }
    if (!replacement.renameRefused()) {
        std::fprintf(stderr, "plutil: %s\n", replacement.error().c_str());
        return 1;
    }
    return rewriteInPlace(target, xml.get(), replacement.error(), held.get());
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
