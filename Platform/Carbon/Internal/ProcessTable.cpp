/*
 * Reads /proc to decide which processes count as applications and to name them by serial number.
 * ExamineProcess combines the real user, the start time and the executable's path into a
 * ListedProcess; SerialNumberOf packs one into a serial number, and FindProcess goes the other way
 * by examining the ID again. Nothing is cached here, and a process can end between two reads, so
 * failed reads become empty results, not errors.
 */
#include "Carbon/Internal/ProcessTable.h"

#include <System/DirectoryListing.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "System/ErrorOr.h"
#include "System/FileDescriptor.h"

namespace Platform::Carbon {

namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The whole of a small /proc file (they are read in one go, at most 64 KiB).
ErrorOr<std::string> ReadProcFile(const std::string& path) {
    Platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return Error::fromErrno("open " + path);
    }
    std::string content;
    std::array<char, 4096> buffer{};
    // Reads until end of file instead of asking for the size first, since /proc files generally
    // report a size of 0.
    while (content.size() < 65536) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("read " + path);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer.data(), static_cast<size_t>(n));
    }
    return content;
}

std::optional<uid_t> RealUserOf(pid_t pid) {
    // status stays readable when the process is not dumpable (its other files turn root's).
    const auto status = ReadProcFile(ProcPath(pid, "status"));
    if (status.isError()) {
        return std::nullopt;
    }
    std::istringstream lines(*status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The line holds the real, effective, saved and file system IDs in that order;
            // extracting one number takes the real one.
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid) {
                return static_cast<uid_t>(uid);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The executable of the process: its exe link, or, when the kernel hides that link (the
// process is not dumpable), an absolute argv[0].
std::optional<std::string> ExecutableOf(pid_t pid) {
    std::array<char, PATH_MAX> target{};
    std::string link = ProcPath(pid, "exe");
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // whole buffer may be cut off and is rejected below.
    if (n >= 0 && static_cast<size_t>(n) < target.size()) {
        std::string path(target.data(), static_cast<size_t>(n));
        // The kernel appends this 10-character suffix once the executable has been unlinked; the
        // path then no longer names the running file.
        if (path.size() >= 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) {
            return std::nullopt;
        }
        return path;
    }
    // errno is meaningful only when readlink failed, so n is tested first. Only a permission error
    // leads on to argv[0]; a vanished process, for instance, ends here.
    if (n >= 0 || (errno != EACCES && errno != EPERM)) {
        return std::nullopt;
    }
    const auto commandLine = ReadProcFile(ProcPath(pid, "cmdline"));
    if (commandLine.isError() || commandLine->empty() || commandLine->front() != '/') {
        return std::nullopt;
    }
    // Arguments in cmdline are separated by NUL bytes, so building the string from c_str() stops
    // after argv[0].
    return std::string(commandLine->c_str());
}

} // namespace

std::vector<pid_t> RunningProcessIDs() {
    std::vector<pid_t> pids;
    const Platform::DirectoryListing proc(::opendir("/proc"));
    if (!proc) {
        return pids;
    }
    while (dirent* entry = ::readdir(proc.get())) {
        const char* name = entry->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        pid_t pid = 0;
        auto [last, error] = std::from_chars(name, end, pid);
        // The whole name must be a positive number: "self" fails to parse, and a name like "12ab"
        // would stop before its end.
        if (error == std::errc() && last == end && pid > 0) {
            pids.push_back(pid);
        }
    }
    // readdir promises no order, while callers rely on ascending IDs.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
    const auto stat = ReadProcFile(ProcPath(pid, "stat"));
    if (stat.isError()) {
        return std::nullopt;
    }
    // The command name in parentheses may hold anything; the fields after it are numbers.
    size_t close = stat->rfind(')');
    // Searching from the end matters: for a command named "a) b", the first parenthesis would
    // shift the field count.
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // After the name: state is field 3, starttime field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    std::uint64_t startTime = 0;
    auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), startTime);
    if (error != std::errc() || last != field.data() + field.size()) {
        return std::nullopt;
    }
    return startTime;
}

std::string BundlePathOfExecutable(const std::string& executable) {
    static const std::string kMacOS = "/Contents/MacOS/";
    // The last match picks the innermost bundle: /A.app/Contents/MacOS/B.app/Contents/MacOS/b
    // gives /A.app/Contents/MacOS/B.app.
    size_t at = executable.rfind(kMacOS);
    // Five characters is the least that holds a one-letter name plus ".app"; it also keeps the
    // size() - 5 index below in range.
    if (at == std::string::npos || at < 5) {
        return {};
    }
    std::string file = executable.substr(at + kMacOS.size());
    std::string bundle = executable.substr(0, at);
    // The program must sit directly in MacOS, and the bundle needs a name before its suffix:
    // "/x/.app" is refused because a slash precedes ".app".
    if (file.empty() || file.find('/') != std::string::npos ||
        bundle.compare(bundle.size() - 4, 4, ".app") != 0 || bundle[bundle.size() - 5] == '/') {
        return {};
    }
    return bundle;
}

std::optional<ListedProcess> ExamineProcess(pid_t pid) {
    std::optional<uid_t> user = RealUserOf(pid);
    // Checked first, so other users' processes cost a single file read.
    if (!user || *user != ::getuid()) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> before = ProcessStartTime(pid);
    std::optional<std::string> executable = ExecutableOf(pid);
    if (!before || !executable) {
        return std::nullopt;
    }
    std::string bundle = BundlePathOfExecutable(*executable);
    // Read again: the ID may have passed to another process while its files were read.
    std::optional<std::uint64_t> after = ProcessStartTime(pid);
    if (bundle.empty() || !after || *after != *before) {
        return std::nullopt;
    }
    return ListedProcess{pid, *before, bundle};
}

// Start time 5000 (0x1388) and ID 1234 give {0x80001388, 1234}. Only the low 31 bits of the start
// time are kept.
ProcessSerialNumber SerialNumberOf(const ListedProcess& process) {
    // The high bit keeps every process apart from the serial numbers with a meaning of
    // their own ({0, kSystemProcess} …).
    return ProcessSerialNumber{0x80000000u | static_cast<UInt32>(process.startTime & 0x7FFFFFFFu),
                               static_cast<UInt32>(process.pid)};
}

std::optional<ListedProcess> FindProcess(const ProcessSerialNumber& psn) {
    // Rejects the reserved numbers, whose high word is 0, and low words that would not fit a
    // positive pid_t.
    if ((psn.highLongOfPSN & 0x80000000u) == 0 || psn.lowLongOfPSN == 0 ||
        psn.lowLongOfPSN > static_cast<UInt32>(INT_MAX)) {
        return std::nullopt;
    }
    std::optional<ListedProcess> process = ExamineProcess(static_cast<pid_t>(psn.lowLongOfPSN));
    // A later process that took over the ID has another start time, so its high word differs and
    // the old number finds nothing.
    if (!process || SerialNumberOf(*process).highLongOfPSN != psn.highLongOfPSN) {
        return std::nullopt;
    }
    return process;
}

} // namespace Platform::Carbon
