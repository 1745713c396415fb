// Makes I/O Kit calls from a static object's destructor, which runs after the main
// thread's thread_local objects have been destroyed, and prints what each returned.
// Started by IOKitAtExitTest against a running simulator.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include <cstdint>
#include <cstdio>

namespace {

IOReturn getLink(io_connect_t connection) {
    const uint64_t property = 1002;
    uint64_t value = 0;
    uint32_t count = 1;
    return IOConnectCallScalarMethod(connection, 2, &property, 1, &value, &count);
}

struct CallsAtExit {
    io_service_t service = 0;
    io_connect_t connection = 0;
    IONotificationPortRef watching = nullptr;

    CallsAtExit() = default;
    CallsAtExit(const CallsAtExit&) = delete;
    CallsAtExit& operator=(const CallsAtExit&) = delete;
    ~CallsAtExit() {
        std::printf("method %d\n", getLink(connection));
        io_name_t className = {};
        std::printf("class %d %s\n", IOObjectGetClass(service, className), className);
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        std::printf("port %s\n", port != nullptr ? "made" : "none");
        IONotificationPortDestroy(port);
        IONotificationPortDestroy(watching);
        std::printf("watching ended\n");
        std::printf("close %d\n", IOServiceClose(connection));
        std::printf("release %d\n", IOObjectRelease(service));
        std::fflush(stdout);
    }
};

// Made before main, so destroyed after everything main's thread made for itself.
CallsAtExit gCallsAtExit;

} // namespace

int main() {
    gCallsAtExit.service = IOServiceGetMatchingService(
        kIOMasterPortDefault, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
    if (gCallsAtExit.service == 0 || IOServiceOpen(gCallsAtExit.service, mach_task_self(), 0,
                                                   &gCallsAtExit.connection) != kIOReturnSuccess) {
        return 3;
    }
    gCallsAtExit.watching = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(),
                       IONotificationPortGetRunLoopSource(gCallsAtExit.watching),
                       kCFRunLoopDefaultMode);
    // A call now, so that the thread's own buffers exist and are destroyed at exit.
    return getLink(gCallsAtExit.connection) == kIOReturnSuccess ? 0 : 4;
}
