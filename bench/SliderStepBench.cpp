// One slider step as the preferences pane makes it (a single property write to the
// device, then the six-key save of the settings file), beside its two parts alone: one
// property write, and one rewrite of the whole file (a single key saved).

#include "ChildProcess.h"
#include "TemporaryHome.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <CoreFoundation/CFRef.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// A private simulator with one Velto attached, a settings file in a temporary home, and
// the pane's settings model connected to the device.
class PaneWorld {
public:
    PaneWorld() {
        fSocket = (fHome.tree() / "iokit-sim.socket").string();
        fServer.start({VELTO_IOKIT_SIM, "serve", "--socket", fSocket});
        ::setenv("IOKIT_SOCKET", fSocket.c_str(), 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Command({"attach"}) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fPrefs = OrvaneUsbVeltoPreferences::init();
        fPrefs->LoadPreferences();
        fClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
        fConnected = fClient->Connect(kOrvaneUserClientClassName, nullptr) == kIOReturnSuccess;
        fApplicationID = CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, kPrefAppName, kCFStringEncodingMacRoman));
    }
    ~PaneWorld() { fClient->Disconnect(); }

    bool Connected() const { return fConnected; }
    OrvaneUsbVeltoPreferences* Prefs() const { return fPrefs.get(); }
    OrvaneUsbVeltoUserClient* Client() const { return fClient.get(); }
    CFStringRef ApplicationID() const { return fApplicationID.get(); }

private:
    bool Command(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {VELTO_IOKIT_SIM, "--socket", fSocket});
        TestSupport::ChildProcess command;
        return command.start(arguments) && command.exitedWith(0, std::chrono::seconds(10));
    }

    TestSupport::TemporaryHome fHome;
    TestSupport::ChildProcess fServer;
    std::string fSocket;
    Retained<OrvaneUsbVeltoPreferences> fPrefs;
    Retained<OrvaneUsbVeltoUserClient> fClient;
    CFRef<CFStringRef> fApplicationID;
    bool fConnected = false;
};

// Made and destroyed in main, while the calling thread is still whole: a world torn down
// among the exit handlers would call the simulator after its thread's state is gone.
PaneWorld* gWorld = nullptr;

PaneWorld& World() {
    return *gWorld;
}

void BM_SliderStep(benchmark::State& state) {
    PaneWorld& world = World();
    if (!world.Connected()) {
        state.SkipWithError("no simulated device");
        return;
    }
    int level = 0;
    for (auto _ : state) {
        world.Prefs()->SetVolume(world.Client(), kChannelOutputLeft, (level++ & 0xFF) * 64);
        benchmark::DoNotOptimize(world.Prefs()->SavePreferences());
    }
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMicrosecond);

void BM_PropertyWrite(benchmark::State& state) {
    PaneWorld& world = World();
    if (!world.Connected()) {
        state.SkipWithError("no simulated device");
        return;
    }
    int level = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            world.Prefs()->SetProperty(world.Client(), kPropertyOutputLeftVolume,
                                       static_cast<uint32_t>((level++ & 0xFF) * 64)));
    }
}
BENCHMARK(BM_PropertyWrite)->Unit(benchmark::kMicrosecond);

void BM_WholeFileWrite(benchmark::State& state) {
    PaneWorld& world = World();
    uint16_t level = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            world.Prefs()->SaveUInt16(world.ApplicationID(), "Output Volume Left", level++));
    }
}
BENCHMARK(BM_WholeFileWrite)->Unit(benchmark::kMicrosecond);

void BM_SavePreferences(benchmark::State& state) {
    PaneWorld& world = World();
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.Prefs()->SavePreferences());
    }
}
BENCHMARK(BM_SavePreferences)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    auto world = std::make_unique<PaneWorld>();
    gWorld = world.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gWorld = nullptr;
    return 0;
}
