#pragma once

// Qt's event loop drives the main thread's CFRunLoop: a socket notifier watches the run
// loop's descriptor (wake-ups, signalled sources, ready descriptor sources) and a
// precise single-shot timer waits for its next timer; either performs what is due,
// inside an autorelease pool. While the driver is suspended (a frame animation, as the
// platform runs it in a mode of its own), nothing of the run loop runs.

class QSocketNotifier;
class QTimer;

namespace Platform::AppKit {

class MainLoop {
public:
    // Makes the Qt application when there is none (argc and argv are kept for its life),
    // and starts driving the main run loop. Main thread only; later calls do nothing.
    static void install(int argc = 0, const char** argv = nullptr);
    static bool installed();

    // Performs what is due now (as the loop would).
    static void performPending();

    class Suspension {
    public:
        Suspension();
        ~Suspension();
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;
    };
};

} // namespace Platform::AppKit
