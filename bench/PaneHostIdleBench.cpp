// bench_pane_host: the pane host's idle cost, as processor time per second of wall time
// (in percent of one core), read from /proc/PID/schedstat (nanoseconds) of the processes
// over the same windows.
// - BM_IdlePaneHost: the host with the test pane and nothing to do but its 0.1 s timer.
//   Aim: well under 0.5 % of one core.
// - BM_IdlePaneHostWithVelto: the host with the Velto pane, connected to a simulated Velto
//   (the pane's poll reads five properties every 0.1 s), and the simulator serving it.
//   Aims: the host at or below 0.3 %, the simulator at or below 0.1 %.
// The same program runs BM_RawSocketRoundTrip and BM_ExternalMethodRoundTrip (bench_iokit's
// sources), so that one run shows what idling costs beside what a call costs: the
// external method within 1.3 times the raw round trip.

#include "ChildProcess.h"
#include "CpuMeter.h"
#include "PaneLog.h"
#include "SimulatorProcess.h"
#include "TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using BenchSupport::CpuMeter;

void BM_IdlePaneHost(benchmark::State& state) {
    TestSupport::TemporaryHome home;
    std::string log = (home.tree() / "pane.log").string();
    std::ofstream(log).close();
    TestSupport::ChildProcess host;
    if (!host.start({VELTO_SYSTEM_PREFERENCES, VELTO_TEST_PANE},
                    {{"QT_QPA_PLATFORM", "offscreen"},
                     {"VELTO_TEST_PANE_LOG", log},
                     {"VELTO_TEST_PANE_TIMER", "0.1"},
                     {"VELTO_TEST_PANE_QUIET", "1"}}) ||
        !TestSupport::WaitForLine(log, "didSelect", std::chrono::seconds(30))) {
        state.SkipWithError("the host did not start");
        return;
    }
    // Let start-up settle before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CpuMeter meter({host.pid()});
    for (auto _ : state) {
        meter.measure(state, std::chrono::seconds(2));
    }
    state.counters["cpu_percent_of_one_core"] = meter.percent(0);
    host.signal(SIGTERM);
    host.wait(std::chrono::seconds(10));
}

BENCHMARK(BM_IdlePaneHost)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_IdlePaneHostWithVelto(benchmark::State& state) {
    ::setenv("IOKIT_SIM", VELTO_IOKIT_SIM, 0);
    TestSupport::TemporaryHome home;
    TestSupport::SimulatorProcess simulator;
    const std::string device = std::to_string(simulator.attach());
    TestSupport::ChildProcess host;
    // The pane has connected once it has read the device's record.
    if (!host.start({VELTO_SYSTEM_PREFERENCES, VELTO_PANE}, {{"QT_QPA_PLATFORM", "offscreen"}}) ||
        simulator.run({"await", device, "1001", "--timeout", "9"}).status != 0) {
        state.SkipWithError("the host did not connect to the device");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CpuMeter meter({host.pid(), simulator.pid()});
    for (auto _ : state) {
        // Long enough to take in the 3-second connection check once or twice.
        meter.measure(state, std::chrono::seconds(5));
    }
    state.counters["host_cpu_percent_of_one_core"] = meter.percent(0);
    state.counters["simulator_cpu_percent_of_one_core"] = meter.percent(1);
    host.signal(SIGTERM);
    host.wait(std::chrono::seconds(10));
}

BENCHMARK(BM_IdlePaneHostWithVelto)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
