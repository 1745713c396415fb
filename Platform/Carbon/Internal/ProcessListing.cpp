#include "Carbon/Internal/ProcessListing.h"

#include <unistd.h>

#include <ctime>

namespace Platform::Carbon {

namespace {

// How long after its start a process that is not listed is looked at again: time enough
// for a fork to reach its exec.
constexpr std::uint64_t kYoungSeconds = 5;

std::uint64_t TicksSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    auto ticksPerSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<std::uint64_t>(now.tv_sec) * ticksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec) * ticksPerSecond / 1000000000u;
}

} // namespace

ProcessListing& ProcessListing::shared() {
    // Never destroyed: threads may still watch while the process exits.
    static auto* listing = new ProcessListing;
    return *listing;
}

bool ProcessListing::isYoung(std::uint64_t startTime) const {
    auto ticksPerSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    std::uint64_t now = TicksSinceBoot();
    return startTime + kYoungSeconds * ticksPerSecond >= now;
}

std::vector<ListedProcess> ProcessListing::current() {
    std::vector<pid_t> running = RunningProcessIDs();
    std::lock_guard<std::mutex> guard(fLock);
    std::map<pid_t, Seen> seen;
    std::vector<ListedProcess> listed;
    for (pid_t pid : running) {
        auto known = fSeen.find(pid);
        Seen entry;
        bool examine = true;
        if (known != fSeen.end()) {
            entry = known->second;
            // An ID passes to another process only after it has been gone from the
            // table, and then it is examined afresh.
            examine = !entry.listed && isYoung(entry.startTime);
        }
        if (examine) {
            std::optional<std::uint64_t> startTime = ProcessStartTime(pid);
            if (!startTime) {
                continue;
            }
            entry = Seen{*startTime, ExamineProcess(pid)};
        }
        if (entry.listed) {
            listed.push_back(*entry.listed);
        }
        seen.emplace(pid, entry);
    }
    fSeen = std::move(seen);
    return listed;
}

} // namespace Platform::Carbon
