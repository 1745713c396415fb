/*
 * Reads each PID's counter before and after a sleep and adds the differences, and the wall time
 * between, to running totals, so percentages are averages over the windows measured so far.
 */
#pragma once

// Processor time of processes per second of wall time (in percent of one core), read
// from /proc/PID/schedstat (nanoseconds) over a benchmark's windows.

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace BenchSupport {

// Takes the first field only; a file that cannot be read gives 0.
inline double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    in >> nanoseconds;
    return static_cast<double>(nanoseconds) / 1e9;
}

class CpuMeter {
public:
    explicit CpuMeter(std::vector<pid_t> pids) : fPids(std::move(pids)), fBusy(fPids.size()) {}

    void measure(benchmark::State& state, std::chrono::milliseconds window) {
        std::vector<double> before;
        for (pid_t pid : fPids) {
            before.push_back(CpuSeconds(pid));
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        // A sleep can overrun its window, so the divisor is the time that really passed.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (size_t i = 0; i < fPids.size(); ++i) {
            fBusy[i] += CpuSeconds(fPids[i]) - before[i];
        }
        fWall += elapsed;
        // Google Benchmark uses this time only under UseManualTime.
        state.SetIterationTime(elapsed);
    }
    // Indexed in the constructor's PID order; 0.05 s busy over 2 s gives 2.5, and 0 before any
    // window.
    double percent(size_t process) const { return fWall > 0 ? 100.0 * fBusy[process] / fWall : 0; }
    double wallSeconds() const { return fWall; }

private:
    std::vector<pid_t> fPids;
    std::vector<double> fBusy;
    double fWall = 0;
};

} // namespace BenchSupport
