// bench_host_idle: what an open pane costs on the real bus, beside what it costs on the
// simulated one in the same run: SystemPreferences with the Velto pane (its poll reads
// five properties every 0.1 s, its check every 3 s) against a server with one Velto, for
// 15 seconds each.
//
//   BM_IdlePaneOnSimulatedBus  the pane against iokit-sim (as bench_pane_host measures it)
//   BM_IdlePaneOnRealBus       the pane against iokit-host serving a Velto inside a
//                              umockdev test bed; also the ALSA requests (ioctls and
//                              reads) the card's node answered per second
//
// Counters: each process's processor time per second of wall time (percent of one core,
// from /proc/PID/schedstat). Aims, printed at the end with the figures: iokit-host no
// dearer than the simulator (at or below 0.1 % of one core), and ALSA requests only on a
// change: none while nothing changes.

#include "ChildProcess.h"
#include "CpuMeter.h"
#include "HostBusWorld.h"
#include "SimulatorProcess.h"
#include "TemporaryHome.h"
#include "UmockdevPreload.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kWait = 10000;

double gHostPercent = -1;
double gSimulatorPercent = -1;
double gRequestsPerSecond = -1;

// The programs started while it lives run without umockdev's preload (the simulator and
// the pane need nothing of the bed).
class OutsideTheBed {
public:
    OutsideTheBed() : fOld(std::getenv("LD_PRELOAD") != nullptr ? std::getenv("LD_PRELOAD") : "") {
        ::setenv("LD_PRELOAD", TestSupport::UmockdevPreload::preloadOutside().c_str(), 1);
    }
    ~OutsideTheBed() { ::setenv("LD_PRELOAD", fOld.c_str(), 1); }
    OutsideTheBed(const OutsideTheBed&) = delete;
    OutsideTheBed& operator=(const OutsideTheBed&) = delete;

private:
    std::string fOld;
};

void BM_IdlePaneOnSimulatedBus(benchmark::State& state) {
    TestSupport::TemporaryHome home;
    OutsideTheBed outside;
    TestSupport::SimulatorProcess simulator;
    const std::string device = std::to_string(simulator.attach());
    TestSupport::ChildProcess pane;
    // The pane has connected once it has read the device's record.
    if (!pane.start({VELTO_SYSTEM_PREFERENCES, VELTO_PANE}, {{"QT_QPA_PLATFORM", "offscreen"}}) ||
        simulator.run({"await", device, "1001", "--timeout", "9"}).status != 0) {
        state.SkipWithError("the pane did not connect to the simulator");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    BenchSupport::CpuMeter meter({pane.pid(), simulator.pid()});
    for (auto _ : state) {
        meter.measure(state, std::chrono::seconds(5));
    }
    gSimulatorPercent = meter.percent(1);
    state.counters["pane_host_cpu_percent_of_one_core"] = meter.percent(0);
    state.counters["simulator_cpu_percent_of_one_core"] = gSimulatorPercent;
    pane.signal(SIGTERM);
    pane.wait(std::chrono::seconds(10));
}
BENCHMARK(BM_IdlePaneOnSimulatedBus)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

size_t DescriptorCount(pid_t pid) {
    size_t count = 0;
    std::error_code ignored;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

// The pane has connected once iokit-host holds its session and its connection's
// descriptors besides its own; iokit-host says nothing else a client could wait on.
bool AwaitPaneConnection(pid_t host, size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (DescriptorCount(host) < before + 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void BM_IdlePaneOnRealBus(benchmark::State& state) {
    TestSupport::TemporaryHome home;
    TestSupport::HostBusWorld bus;
    bus.plug("snd-usb-audio");
    if (!bus.startHost() || !bus.card().waitForSubscribers(1, kWait)) {
        state.SkipWithError(("iokit-host did not start: " + bus.host().errorOutput()).c_str());
        return;
    }
    const size_t hostDescriptors = DescriptorCount(bus.host().pid());
    TestSupport::ChildProcess pane;
    // The pane needs nothing of the bed but the server's socket.
    if (!pane.start({VELTO_SYSTEM_PREFERENCES, VELTO_PANE},
                    {{"QT_QPA_PLATFORM", "offscreen"},
                     {"LD_PRELOAD", TestSupport::UmockdevPreload::preloadOutside()}}) ||
        !AwaitPaneConnection(bus.host().pid(), hostDescriptors)) {
        state.SkipWithError("the pane did not connect to iokit-host");
        return;
    }
    // Let the pane's start-up (its first record read, the settings file) settle.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    BenchSupport::CpuMeter meter({pane.pid(), bus.host().pid()});
    const size_t requestsBefore = bus.card().requestCount();
    for (auto _ : state) {
        // Long enough to take in the 3-second connection check once or twice.
        meter.measure(state, std::chrono::seconds(5));
    }
    const double requests = static_cast<double>(bus.card().requestCount() - requestsBefore);
    gHostPercent = meter.percent(1);
    gRequestsPerSecond = meter.wallSeconds() > 0 ? requests / meter.wallSeconds() : 0;
    state.counters["pane_host_cpu_percent_of_one_core"] = meter.percent(0);
    state.counters["iokit_host_cpu_percent_of_one_core"] = gHostPercent;
    state.counters["alsa_requests_per_second"] = gRequestsPerSecond;
    pane.signal(SIGTERM);
    pane.wait(std::chrono::seconds(10));
}
BENCHMARK(BM_IdlePaneOnRealBus)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    TestSupport::UmockdevPreload::restartUnderPreload(argv);
    ::setenv("VELTO_BUILD_DIR", VELTO_BUILD_DIR_PATH, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gHostPercent < 0) {
        return 1;
    }
    std::printf("with an open pane: iokit-host %.3f %% of one core, iokit-sim %.3f %% (aim: "
                "iokit-host no dearer than the simulator, at or below 0.1 %%); ALSA requests: "
                "%.2f per second (aim: 0 while nothing changes)\n",
                gHostPercent, gSimulatorPercent, gRequestsPerSecond);
    return 0;
}
