// One GetProperty external method through the I/O Kit client layer and a running
// `iokit-sim`: what the pane's poll pays per property read. Compare with
// BM_RawSocketRoundTrip, the bare socket round trip of the same message sizes.

#include <IOKit/IOKitLib.h>

#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ExternalMethodRoundTrip(benchmark::State& state) {
    ::setenv("IOKIT_SIM", VELTO_IOKIT_SIM, 0);
    TestSupport::SimulatorProcess sim;
    sim.attach();
    const io_service_t service = IOServiceGetMatchingService(
        kIOMasterPortDefault, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
    io_connect_t connection = 0;
    if (service == 0 || IOServiceOpen(service, mach_task_self(), 0, &connection) != 0) {
        state.SkipWithError("no user client");
        return;
    }
    IOObjectRelease(service);
    for (auto _ : state) {
        const uint64_t input = 1006;
        uint64_t output = 0;
        uint32_t outputCount = 1;
        if (IOConnectCallScalarMethod(connection, 2, &input, 1, &output, &outputCount) != 0) {
            state.SkipWithError("GetProperty failed");
            break;
        }
        benchmark::DoNotOptimize(output);
    }
    IOServiceClose(connection);
}
BENCHMARK(BM_ExternalMethodRoundTrip);

} // namespace
