// One Velto arrival on the real bus, against the tool Linux users run from a udev rule
// for the same job, both under the same umockdev test bed:
//
//   BM_HostArrival       the device's uevents, until iokit-host has the settings that
//                        the running daemon pushed in the card's ALSA controls
//   BM_AlsactlRestore    `alsactl -f STATE restore CARD` of the same card, with the same
//                        values saved, until it has exited with them in the controls
//
// Both wait for the controls' values on the emulation's own condition (no polling). At
// the end the medians are printed with their ratio (arrival / alsactl); the aim is at
// or below 1.

#include "ChildProcess.h"
#include "HostBusWorld.h"
#include "TemporaryHome.h"
#include "UmockdevPreload.h"

#include "DaemonWorld.h"
#include "ErrorNotingReporter.h"
#include "Median.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr int kWait = 10000;

std::vector<double> gArrivalSamples;
std::vector<double> gRestoreSamples;

struct BusWorld {
    TestSupport::TemporaryHome home;
    TestSupport::HostBusWorld bus;
    TestSupport::ChildProcess daemon;
    std::filesystem::path state;
    bool started = false;

    BusWorld() {
        // Input +32 dB, left -4 dB, right -8 dB, muted.
        const auto settings =
            home.sharedUserData() / ".config" / TestSupport::DaemonWorld::kSettingsName;
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream(settings) << TestSupport::SettingsXml(
            TestSupport::SavedSettings(0, 2048, -256, 1, 0, -512));
        state = home.tree() / "asound.state";
        std::ofstream(state) << "state.Velto {\n"
                                "\tcontrol.1 {\n\t\tiface MIXER\n\t\tname 'PCM Playback Volume'\n"
                                "\t\tvalue.0 240\n\t\tvalue.1 224\n\t}\n"
                                "\tcontrol.2 {\n\t\tiface MIXER\n\t\tname 'PCM Playback Switch'\n"
                                "\t\tvalue.0 false\n\t\tvalue.1 false\n\t}\n"
                                "\tcontrol.3 {\n\t\tiface MIXER\n\t\tname 'Mic Capture Volume'\n"
                                "\t\tvalue 128\n\t}\n}\n";
        started = bus.startHost() &&
                  daemon.start({VELTO_DAEMON_PATH},
                               {{"LD_PRELOAD", TestSupport::UmockdevPreload::preloadOutside()}});
    }

    // The controls as they were before anything was pushed.
    void resetControls() {
        bus.card().changeFromDevice("PCM Playback Volume", {256, 256});
        bus.card().changeFromDevice("PCM Playback Switch", {1, 1});
        bus.card().changeFromDevice("Mic Capture Volume", {72});
    }
    bool settingsInControls() {
        return bus.card().waitForValues("PCM Playback Volume", {240, 224}, kWait) &&
               bus.card().waitForValues("PCM Playback Switch", {0, 0}, kWait) &&
               bus.card().waitForValues("Mic Capture Volume", {128}, kWait);
    }
};

BusWorld& World() {
    static BusWorld world;
    return world;
}

double Seconds(std::chrono::steady_clock::duration took) {
    return std::chrono::duration<double>(took).count();
}

void BM_HostArrival(benchmark::State& state) {
    BusWorld& world = World();
    if (!world.started) {
        state.SkipWithError("iokit-host or the daemon did not start");
        return;
    }
    for (auto _ : state) {
        world.resetControls();
        const auto started = std::chrono::steady_clock::now();
        world.bus.plug("snd-usb-audio");
        if (!world.settingsInControls()) {
            std::fprintf(stderr, "%s%sresets %zu\n", world.bus.devices().c_str(),
                         world.bus.host().errorOutput().c_str(), world.bus.usbfs().resets());
            state.SkipWithError("the settings did not reach the controls");
            return;
        }
        const double took = Seconds(std::chrono::steady_clock::now() - started);
        state.SetIterationTime(took);
        gArrivalSamples.push_back(took * 1e6);
        world.bus.unplug();
    }
}
// Each arrival takes a new card number (HostBusWorld), and ALSA has 32.
BENCHMARK(BM_HostArrival)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(25);

void BM_AlsactlRestore(benchmark::State& state) {
    BusWorld& world = World();
    if (!world.started) {
        state.SkipWithError("iokit-host or the daemon did not start");
        return;
    }
    world.bus.plug("snd-usb-audio");
    world.settingsInControls();
    const std::string card = std::to_string(world.bus.device.cardNumber);
    for (auto _ : state) {
        world.resetControls();
        const auto started = std::chrono::steady_clock::now();
        TestSupport::ChildProcess alsactl;
        if (!alsactl.start({"/usr/sbin/alsactl", "-f", world.state.string(), "restore", card}) ||
            !alsactl.exitedWith(0, std::chrono::seconds(10)) || !world.settingsInControls()) {
            state.SkipWithError("alsactl restore did not restore the controls");
            return;
        }
        const double took = Seconds(std::chrono::steady_clock::now() - started);
        state.SetIterationTime(took);
        gRestoreSamples.push_back(took * 1e6);
    }
    world.bus.unplug();
}
BENCHMARK(BM_AlsactlRestore)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char** argv) {
    TestSupport::UmockdevPreload::restartUnderPreload(argv);
    benchmark::Initialize(&argc, argv);
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!gArrivalSamples.empty() && !gRestoreSamples.empty()) {
        const double arrival = Median(gArrivalSamples);
        const double restore = Median(gRestoreSamples);
        std::printf("arrival on iokit-host: median %.1f us; alsactl restore: median %.1f us; "
                    "ratio %.2f (aim: at or below 1)\n",
                    arrival, restore, arrival / restore);
    }
    benchmark::Shutdown();
    return reporter.anyFailed() ? 1 : 0;
}
