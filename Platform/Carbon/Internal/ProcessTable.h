#pragma once

// What the Process Manager and the launch watcher read of a running process in /proc.

#include <Carbon/Processes.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Carbon {

struct ListedProcess {
    pid_t pid = 0;
    // In clock ticks since boot; with the ID it names the process while it lives.
    std::uint64_t startTime = 0;
    // The bundle folder it runs from: `…/Name.app`.
    std::string bundlePath;

    bool sameProcess(const ListedProcess& other) const {
        return pid == other.pid && startTime == other.startTime;
    }
};

// The IDs of every running process, in ascending order.
std::vector<pid_t> RunningProcessIDs();

// The start time of the process, when it runs.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

// The process when the Process Manager lists it: one of the calling user's, running from a
// bundle.
std::optional<ListedProcess> ExamineProcess(pid_t pid);

// The listed process that a serial number names, when it still runs.
std::optional<ListedProcess> FindProcess(const ProcessSerialNumber& psn);

ProcessSerialNumber SerialNumberOf(const ListedProcess& process);

// `…/Name.app` for an executable `…/Name.app/Contents/MacOS/<file>`, or empty.
std::string BundlePathOfExecutable(const std::string& executable);

} // namespace Platform::Carbon
