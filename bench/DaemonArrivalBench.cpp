// What the daemon pays per device arrival, beside what a device rule that runs a
// program on each arrival pays before that program has done anything.
//
//   BM_ProcessStartAndReap     posix_spawn of /bin/true and waitpid
//   BM_LoadSavedSettings       the settings load each arrival makes (six whole-file reads)
//   BM_ArrivalToSettingsRecord a Velto attached to a private simulator, until the
//                              running daemon's settings record reached its driver
//                              (the six keys saved in the settings file)
//   BM_ColdAndWarmArrivals     rounds of: a daemon started afresh, a process start, the
//                              daemon's first arrival (cold), a process start, a later
//                              arrival (warm); the daemon stopped. The closing lines give
//                              the cold and the warm arrival against the process start
//                              timed beside them (aims: 0.8 cold, 0.5 warm)
//
// The arrival benchmark waits for the record with the simulator's `await`, which answers
// as soon as the driver has it, so no polling interval is part of the time. It also
// reports the daemon's resident memory after start, after the first arrival and after
// all of them, whole and its own part. At the end
// the median and spread of both times are printed, with the ratio of the medians.

#include "DaemonWorld.h"
#include "ErrorNotingReporter.h"
#include "Median.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double gProcessNanoseconds = 0;
double gArrivalNanoseconds = 0;
double gLoadNanoseconds = 0;
// Every timed iteration, in microseconds, for the median and the spread.
std::vector<double> gProcessSamples;
std::vector<double> gArrivalSamples;

double Microseconds(std::chrono::steady_clock::duration took) {
    return std::chrono::duration<double, std::micro>(took).count();
}

void BM_ProcessStartAndReap(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start /bin/true");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        gProcessSamples.push_back(Microseconds(std::chrono::steady_clock::now() - started));
    }
}
BENCHMARK(BM_ProcessStartAndReap)->Unit(benchmark::kMicrosecond);

// The daemon's memory, from /proc/PID/smaps_rollup: its whole resident set, and its
// anonymous part (heap, stacks, written data), apart from the pages of the program and
// the libraries it maps from files, which every process running them shares.
struct Resident {
    long kib = 0;
    long anonymousKib = 0;
};

Resident ResidentOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Resident resident;
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            resident.kib = std::atol(line.c_str() + 4);
        } else if (line.rfind("Anonymous:", 0) == 0) {
            resident.anonymousKib = std::atol(line.c_str() + 10);
        }
    }
    return resident;
}

long ResidentKiB(pid_t pid) {
    return ResidentOf(pid).kib;
}

// One simulator and one daemon for every run of the benchmark, with the six keys saved.
struct ArrivalWorld {
    ArrivalWorld() {
        world = std::make_unique<TestSupport::DaemonWorld>();
        world->writeSettingsFile(
            TestSupport::SettingsXml(TestSupport::SavedSettings(0, 2048, -256, 1, 0, -512)));
        started = world->startDaemon();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        residentAfterStart = ResidentOf(world->daemon().pid());
    }
    std::unique_ptr<TestSupport::DaemonWorld> world;
    bool started = false;
    Resident residentAfterStart;
    // Once the first arrival has brought in the code and buffers every arrival uses.
    Resident residentAfterFirstArrival;
    size_t arrivals = 0;
};

ArrivalWorld& World() {
    ::setenv("IOKIT_SIM", VELTO_IOKIT_SIM, 1);
    static ArrivalWorld arrivalWorld;
    return arrivalWorld;
}

// From the attach request to the record's arrival in the driver's call log; the
// departure after each arrival is not timed.
void BM_ArrivalToSettingsRecord(benchmark::State& state) {
    ArrivalWorld& w = World();
    if (!w.started) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    TestSupport::SimulatorCommands& sim = w.world->sim();
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        uint32_t id = sim.attach();
        if (sim.run({"await", std::to_string(id), "1002", "--timeout", "5"}).status != 0) {
            state.SkipWithError("the settings record did not reach the driver");
            return;
        }
        auto took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        gArrivalSamples.push_back(Microseconds(took));
        sim.detach(id);
        if (++w.arrivals == 1) {
            w.residentAfterFirstArrival = ResidentOf(w.world->daemon().pid());
        }
    }
    state.counters["rss_kib_after_start"] = static_cast<double>(w.residentAfterStart.kib);
    state.counters["rss_kib_now"] = static_cast<double>(ResidentKiB(w.world->daemon().pid()));
    state.counters["arrivals_so_far"] = static_cast<double>(w.arrivals);
}
BENCHMARK(BM_ArrivalToSettingsRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One process start and reap, in microseconds; negative when it failed.
double TimeProcessStart() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return Microseconds(std::chrono::steady_clock::now() - started);
}

// One arrival until the settings record reached the driver, in microseconds; negative
// when it did not. The device leaves again, untimed.
double TimeArrival(TestSupport::SimulatorCommands& sim) {
    const auto started = std::chrono::steady_clock::now();
    const uint32_t id = sim.attach();
    if (sim.run({"await", std::to_string(id), "1002", "--timeout", "5"}).status != 0) {
        return -1;
    }
    const double took = Microseconds(std::chrono::steady_clock::now() - started);
    sim.detach(id);
    return took;
}

std::vector<double> gColdSamples;
std::vector<double> gWarmSamples;
std::vector<double> gRoundProcessSamples;

// Each round has a daemon of its own, so that its first arrival is a cold one; the
// process starts are timed in the same rounds, between the arrivals.
void BM_ColdAndWarmArrivals(benchmark::State& state) {
    ::setenv("IOKIT_SIM", VELTO_IOKIT_SIM, 1);
    static TestSupport::DaemonWorld world;
    static const bool written = [] {
        world.writeSettingsFile(
            TestSupport::SettingsXml(TestSupport::SavedSettings(0, 2048, -256, 1, 0, -512)));
        return true;
    }();
    (void)written;
    for (auto _ : state) {
        if (!world.startDaemon()) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        // Until it listens for arrivals; nothing tells when.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double before = TimeProcessStart();
        const double cold = TimeArrival(world.sim());
        const double between = TimeProcessStart();
        const double warm = TimeArrival(world.sim());
        world.stopDaemon();
        if (before < 0 || between < 0 || cold < 0 || warm < 0) {
            state.SkipWithError("a process start or an arrival failed");
            return;
        }
        gRoundProcessSamples.push_back(before);
        gRoundProcessSamples.push_back(between);
        gColdSamples.push_back(cold);
        gWarmSamples.push_back(warm);
        state.SetIterationTime((cold + warm) / 2e6);
    }
}
BENCHMARK(BM_ColdAndWarmArrivals)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

// The part of each arrival that reads the saved settings: six keys, each a whole-file
// read, as the daemon's read-only model loads them.
void BM_LoadSavedSettings(benchmark::State& state) {
    World(); // the same settings file
    Retained<OrvaneUsbVeltoPreferences> preferences =
        OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(preferences->LoadPreferences());
    }
}
BENCHMARK(BM_LoadSavedSettings)->Unit(benchmark::kMicrosecond);

// Collects the mean time per iteration of each benchmark for the closing ratio.
class RatioReporter : public ErrorNotingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
                continue;
            }
            double ns =
                run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond   ? 1e3
                                             : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                        : 1.0);
            if (run.run_name.function_name == "BM_ProcessStartAndReap") {
                gProcessNanoseconds = ns;
            } else if (run.run_name.function_name == "BM_ArrivalToSettingsRecord") {
                gArrivalNanoseconds = ns;
            } else if (run.run_name.function_name == "BM_LoadSavedSettings") {
                gLoadNanoseconds = ns;
            }
        }
        ErrorNotingReporter::ReportRuns(runs);
    }
};

// The median, the 10th and 90th percentiles and the extremes, in microseconds.
void PrintSpread(const char* name, std::vector<double> samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%s: median %.1f us, p10 %.1f, p90 %.1f, min %.1f, max %.1f (%zu runs)\n", name,
                at(0.5), at(0.1), at(0.9), samples.front(), samples.back(), samples.size());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gProcessNanoseconds > 0 && gArrivalNanoseconds > 0) {
        std::printf("arrival to settings record: %.1f us; process start and reap: %.1f us; "
                    "ratio %.2f\n",
                    gArrivalNanoseconds / 1e3, gProcessNanoseconds / 1e3,
                    gArrivalNanoseconds / gProcessNanoseconds);
    }
    PrintSpread("arrival to settings record", gArrivalSamples);
    PrintSpread("process start and reap", gProcessSamples);
    if (!gArrivalSamples.empty() && !gProcessSamples.empty()) {
        std::printf("ratio of the medians %.2f\n",
                    Median(gArrivalSamples) / Median(gProcessSamples));
    }
    if (!gColdSamples.empty() && !gRoundProcessSamples.empty()) {
        const double spawn = Median(gRoundProcessSamples);
        PrintSpread("cold arrival (a daemon's first)", gColdSamples);
        PrintSpread("warm arrival (a later one)", gWarmSamples);
        PrintSpread("process start and reap, same rounds", gRoundProcessSamples);
        std::printf("against a process start, medians: cold %.2f (aim 0.8), warm %.2f (aim 0.5)\n",
                    Median(gColdSamples) / spawn, Median(gWarmSamples) / spawn);
    }
    if (gArrivalNanoseconds > 0 && gLoadNanoseconds > 0) {
        std::printf("loading the saved settings: %.1f us, %.0f%% of an arrival\n",
                    gLoadNanoseconds / 1e3, 100.0 * gLoadNanoseconds / gArrivalNanoseconds);
    }
    if (World().started) {
        const ArrivalWorld& w = World();
        const Resident now = ResidentOf(w.world->daemon().pid());
        std::printf("daemon resident memory (anonymous in brackets): %ld KiB (%ld) after start, "
                    "%ld KiB (%ld) after the first arrival, %ld KiB (%ld) after %zu arrivals\n",
                    w.residentAfterStart.kib, w.residentAfterStart.anonymousKib,
                    w.residentAfterFirstArrival.kib, w.residentAfterFirstArrival.anonymousKib,
                    now.kib, now.anonymousKib, w.arrivals);
    }
    benchmark::Shutdown();
    return reporter.anyFailed() ? 1 : 0;
}
