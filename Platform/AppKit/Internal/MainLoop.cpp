#include "AppKit/Internal/MainLoop.h"

#include "Foundation/NSAutoreleasePool.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFRunLoopDriver.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Platform::AppKit {

namespace {

struct Driver {
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
    int suspended = 0;
    bool performing = false;
};

Driver& TheDriver() {
    static Driver driver;
    return driver;
}

void Rearm() {
    Driver& d = TheDriver();
    if (d.timer == nullptr || d.suspended > 0) {
        return;
    }
    CFTimeInterval wait = CFRunLoopDriverGetTimeUntilNextTimer(CFRunLoopGetMain());
    if (wait < 0) {
        d.timer->stop();
        return;
    }
    // Rounded up, so that the timer is due when the wait ends.
    d.timer->start(static_cast<int>(std::min(std::ceil(wait * 1000.0), 86400000.0)));
}

void Perform() {
    Driver& d = TheDriver();
    if (d.suspended > 0 || d.performing) {
        return;
    }
    d.performing = true;
    {
        NSAutoreleasePool pool;
        CFRunLoopDriverPerformPending(CFRunLoopGetMain());
    }
    d.performing = false;
    Rearm();
}

// Qt keeps argc by reference and argv for its whole life.
struct Arguments {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int count = 0;
};

Arguments& KeptArguments() {
    static Arguments arguments;
    return arguments;
}

} // namespace

void MainLoop::install(int argc, const char** argv) {
    Driver& d = TheDriver();
    if (d.notifier != nullptr) {
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        Arguments& kept = KeptArguments();
        for (int i = 0; i < argc; ++i) {
            kept.strings.emplace_back(argv[i]);
        }
        if (kept.strings.empty()) {
            kept.strings.emplace_back("application");
        }
        for (std::string& s : kept.strings) {
            kept.pointers.push_back(s.data());
        }
        kept.pointers.push_back(nullptr);
        kept.count = static_cast<int>(kept.strings.size());
        new QApplication(kept.count, kept.pointers.data());
    }
    int descriptor = CFRunLoopDriverGetDescriptor(CFRunLoopGetMain());
    if (descriptor < 0) {
        std::fprintf(stderr, "AppKit: cannot drive the main run loop\n");
        return;
    }
    d.notifier =
        new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(d.notifier, &QSocketNotifier::activated, d.notifier, []() { Perform(); });
    d.timer = new QTimer(QCoreApplication::instance());
    d.timer->setSingleShot(true);
    d.timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(d.timer, &QTimer::timeout, d.timer, []() { Perform(); });
    // The application object owns both; when it goes, so does the driving.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, []() {
        TheDriver().notifier = nullptr;
        TheDriver().timer = nullptr;
    });
    Rearm();
}

bool MainLoop::installed() {
    return TheDriver().notifier != nullptr;
}

void MainLoop::performPending() {
    Perform();
}

MainLoop::Suspension::Suspension() {
    Driver& d = TheDriver();
    if (d.suspended++ == 0 && d.notifier != nullptr) {
        d.notifier->setEnabled(false);
        d.timer->stop();
    }
}

MainLoop::Suspension::~Suspension() {
    Driver& d = TheDriver();
    if (--d.suspended == 0 && d.notifier != nullptr) {
        d.notifier->setEnabled(true);
        // What came due meanwhile runs on the next turn.
        QTimer::singleShot(0, d.timer, []() { Perform(); });
    }
}

} // namespace Platform::AppKit

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration, which Qt's font database loads, until the process
// ends, and nothing in Qt gives it back. Under X, Qt talks to the desktop over D-Bus, and
// libdbus keeps a buffer of that connection to the end as well. Only those are
// not counted as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: its own threads (under X, its D-Bus connection's)
// hand work to the main thread through locks that ThreadSanitizer cannot see. So the
// memory calls made from inside Qt's libraries are not checked; everything built here
// still is.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif
