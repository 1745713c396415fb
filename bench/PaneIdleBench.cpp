// The Velto pane in a host-like process, with a Velto attached: what it costs while it
// only sits there (its 0.1-second poll makes five property reads, its 3-second check one
// message), as processor time of this process per second of wall time; and one slider
// action through the pane (a property write and six rewrites of the settings file)
// beside one rewrite of the whole file.

#include "PaneHarness.h"
#include "SimulatorProcess.h"
#include "TemporaryHome.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <CoreFoundation/CFRef.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One world for the whole run: a private home, a simulator with one Velto, the open pane.
struct PaneWorld {
    PaneWorld() {
        simulator.attach();
        pane.open();
    }
    TestSupport::TemporaryHome home;
    TestSupport::SimulatorProcess simulator;
    PaneHarness pane;
};

std::unique_ptr<PaneWorld> gWorld;

PaneWorld& World() {
    if (!gWorld) {
        ::setenv("VELTO_BUILD_DIR", VELTO_BUILD_DIR_PATH, 0);
        gWorld = std::make_unique<PaneWorld>();
    }
    return *gWorld;
}

void BM_PaneIdleWithVeltoAttached(benchmark::State& state) {
    PaneWorld& world = World();
    double busy = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessSeconds();
        // Long enough to take in one run of the 3-second connection check.
        world.pane.runFor(std::chrono::milliseconds(3200));
        busy += ProcessSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["cpu_percent_of_a_core"] = 100.0 * busy / wall;
}
BENCHMARK(BM_PaneIdleWithVeltoAttached)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PaneSliderAction(benchmark::State& state) {
    PaneWorld& world = World();
    NSSlider* slider = world.pane.slider("fInput");
    float position = 10.0f;
    for (auto _ : state) {
        position = position == 10.0f ? 12.0f : 10.0f;
        slider->setFloatValue(position);
        world.pane.send("SliderChanged:", slider);
    }
}
BENCHMARK(BM_PaneSliderAction)->Unit(benchmark::kMicrosecond);

void BM_WholeSettingsFileWrite(benchmark::State& state) {
    World();
    CFRef<CFStringRef> application = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, kPrefAppName, kCFStringEncodingUTF8));
    CFRef<CFMutableDictionaryRef> settings = CFRef<CFMutableDictionaryRef>::adopt(
        CFPreferences_CopySharedPrefsDictionary(application.get()));
    for (auto _ : state) {
        if (!CFPreferences_SetSharedPrefsDictionary(settings.get(), application.get())) {
            state.SkipWithError("the settings file could not be written");
        }
    }
}
BENCHMARK(BM_WholeSettingsFileWrite)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The pane's teardown, then the simulator's stop.
    gWorld.reset();
    return 0;
}
