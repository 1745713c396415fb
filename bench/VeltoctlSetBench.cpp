// One `veltoctl set input …` as a whole process, against `amixer -D hw:N cset` of the same
// control, both on the same umockdev-emulated card through iokit-host. (`amixer -c N`,
// the same card, reads the whole ALSA configuration first, whose files overflow umockdev's
// preload table of open descriptors; the hw device names the card's control directly.)
//
//   BM_VeltoctlSetAgainstAmixer   each iteration starts and reaps one veltoctl (which also
//                                 saves the settings file) and then one amixer, each
//                                 changing the input by one step and back, alternately;
//                                 then `veltoctl --version`, the cost of the process alone
//
// The two are timed in turn in one loop, so that a load on the machine falls on both. At
// the end the medians are printed with their ratio (veltoctl / amixer); the aim is at or
// below 1.5.

#include "ErrorNotingReporter.h"
#include "HostBusWorld.h"
#include "Median.h"
#include "TemporaryHome.h"
#include "UmockdevPreload.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<double> gVeltoctlSamples;
std::vector<double> gAmixerSamples;
std::vector<double> gStartSamples;

struct BusWorld {
    TestSupport::TemporaryHome home;
    TestSupport::HostBusWorld bus;
    bool started = false;

    BusWorld() {
        bus.plug("snd-usb-audio");
        started = bus.startHost();
    }
};

BusWorld& World() {
    static BusWorld world;
    return world;
}

// This environment with LD_PRELOAD replaced: veltoctl needs nothing of the bed but the
// server's socket, and runs without umockdev's preload, as the daemon does.
std::vector<std::string> EnvironmentOutsideTheBed() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("LD_PRELOAD=" + TestSupport::UmockdevPreload::preloadOutside());
    return environment;
}

// Starts the program, waits for it and returns the seconds it took; negative when it did
// not exit with status 0.
double TimedRun(std::vector<std::string> argv, std::vector<std::string>* environment) {
    std::vector<char*> args;
    for (std::string& word : argv) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment != nullptr) {
        for (std::string& entry : *environment) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                   environment != nullptr ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

void BM_VeltoctlSetAgainstAmixer(benchmark::State& state) {
    BusWorld& world = World();
    if (!world.started) {
        state.SkipWithError("iokit-host did not start");
        return;
    }
    std::vector<std::string> outside = EnvironmentOutsideTheBed();
    const std::string card = std::to_string(world.bus.device.cardNumber);
    // +6 dB and +7 dB: steps 24 and 28 of the input's quarter decibels.
    const char* const levels[] = {"+6dB", "+7dB"};
    const char* const steps[] = {"24", "28"};
    int turn = 0;
    for (auto _ : state) {
        const double veltoctl =
            TimedRun({VELTO_VELTOCTL_PATH, "set", "input", levels[turn]}, &outside);
        const double amixer = TimedRun({"/usr/bin/amixer", "-q", "-D", "hw:" + card, "cset",
                                        "name=Mic Capture Volume", steps[turn]},
                                       nullptr);
        // The process alone, without a server or a file: what the rest is measured against.
        const double start = TimedRun({VELTO_VELTOCTL_PATH, "--version"}, &outside);
        if (veltoctl < 0 || amixer < 0 || start < 0) {
            std::fprintf(stderr, "%s", world.bus.host().errorOutput().c_str());
            state.SkipWithError(veltoctl < 0 ? "veltoctl set failed" : "amixer cset failed");
            return;
        }
        turn = 1 - turn;
        state.SetIterationTime(veltoctl);
        gVeltoctlSamples.push_back(veltoctl * 1e6);
        gAmixerSamples.push_back(amixer * 1e6);
        gStartSamples.push_back(start * 1e6);
    }
}
BENCHMARK(BM_VeltoctlSetAgainstAmixer)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    TestSupport::UmockdevPreload::restartUnderPreload(argv);
    benchmark::Initialize(&argc, argv);
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!gVeltoctlSamples.empty() && !gAmixerSamples.empty()) {
        const double veltoctl = Median(gVeltoctlSamples);
        const double amixer = Median(gAmixerSamples);
        std::printf("veltoctl set input: median %.1f us; amixer cset: median %.1f us; "
                    "ratio %.2f (aim: at or below 1.5)\n",
                    veltoctl, amixer, veltoctl / amixer);
        std::printf("of which starting the process (veltoctl --version): median %.1f us\n",
                    Median(gStartSamples));
    }
    benchmark::Shutdown();
    return reporter.anyFailed() ? 1 : 0;
}
