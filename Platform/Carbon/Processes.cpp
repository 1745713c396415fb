/*
 * Answers serial-number calls from a fresh look at the running processes each time. No list is
 * kept between calls: the caller's serial number is the only cursor, so a walk with GetNextProcess
 * goes on correctly while processes start and end. The other two calls resolve the serial number
 * first and answer procNotFound when that fails.
 */
#include "Carbon/Processes.h"

#include <cstring>

#include "Carbon/Internal/FrontWindows.h"
#include "Carbon/Internal/ProcessTable.h"

using Platform::Carbon::ListedProcess;

namespace {

// How long a process that has no window yet may take to show its first one.
constexpr std::chrono::milliseconds kFirstWindowPatience{10000};

} // namespace

OSErr GetNextProcess(ProcessSerialNumber* PSN) {
    if (PSN == nullptr) {
        return paramErr;
    }
    pid_t after = 0;
    if (PSN->highLongOfPSN != 0 || PSN->lowLongOfPSN != kNoProcess) {
        // A high word without its top bit, as in {0, kCurrentProcess}, marks no place in the list.
        if ((PSN->highLongOfPSN & 0x80000000u) == 0) {
            return procNotFound;
        }
        after = static_cast<pid_t>(PSN->lowLongOfPSN);
    }
    // Needs ascending IDs. Looking for a greater ID, not the old one, survives its exit: after
    // 500, the list 400, 730 gives 730.
    for (pid_t pid : Platform::Carbon::RunningProcessIDs()) {
        if (pid <= after) {
            continue;
        }
        if (std::optional<ListedProcess> process = Platform::Carbon::ExamineProcess(pid)) {
            *PSN = Platform::Carbon::SerialNumberOf(*process);
            return noErr;
        }
    }
    return procNotFound;
}

OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) {
    if (psn == nullptr || location == nullptr) {
        return paramErr;
    }
    std::optional<ListedProcess> process = Platform::Carbon::FindProcess(*psn);
    if (!process) {
        return procNotFound;
    }
    // A path that exactly fills the array is refused too, to leave room for the closing zero.
    if (process->bundlePath.size() >= sizeof(location->hidden)) {
        return bdNamErr;
    }
    std::memset(location->hidden, 0, sizeof(location->hidden));
    std::memcpy(location->hidden, process->bundlePath.c_str(), process->bundlePath.size());
    return noErr;
}

OSErr SetFrontProcess(const ProcessSerialNumber* PSN) {
    if (PSN == nullptr) {
        return paramErr;
    }
    ProcessSerialNumber psn = *PSN;
    std::optional<ListedProcess> process = Platform::Carbon::FindProcess(psn);
    if (!process) {
        return procNotFound;
    }
    // The check looks up the whole serial number, so a later process that reuses the ID does not
    // pass for this one.
    return Platform::Carbon::BringWindowsForward(
        process->pid, [psn] { return Platform::Carbon::FindProcess(psn).has_value(); },
        kFirstWindowPatience);
}
