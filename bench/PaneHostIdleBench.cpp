// bench_pane_host: the pane host's main loop with nothing to do but a 0.1 s repeating timer
// of its pane, as processor time per second of wall time (in percent of one core). The
// host runs offscreen with the test pane; its time on the processor comes from
// /proc/PID/schedstat (nanoseconds). Aim: well under 0.5 % of one core.

#include "ChildProcess.h"
#include "PaneLog.h"
#include "TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    in >> nanoseconds;
    return static_cast<double>(nanoseconds) / 1e9;
}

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
    double busy = 0;
    double wall = 0;
    for (auto _ : state) {
        double cpuBefore = CpuSeconds(host.pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double used = CpuSeconds(host.pid()) - cpuBefore;
        busy += used;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * busy / wall;
    host.signal(SIGTERM);
    host.wait(std::chrono::seconds(10));
}

BENCHMARK(BM_IdlePaneHost)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
