#pragma once

// The run loop of one thread: its sources and timers by mode, a wake-up pipe, and an
// epoll descriptor for driving it from another event loop.

#include <CoreFoundation/CFRunLoop.h>

#include <System/FileDescriptor.h>
#include <System/WakeUpPipe.h>

#include "Internal/CFRuntime.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct __CFFileDescriptor;
struct __CFRunLoopSource;
struct __CFRunLoopTimer;

namespace CF {

// One lock for every run loop, source and timer: their links cross threads.
std::mutex& runLoopLock();

struct ModeItems {
    std::vector<__CFRunLoopSource*> sources; // each holds a reference
    std::vector<__CFRunLoopTimer*> timers;   // each holds a reference
    bool empty() const { return sources.empty() && timers.empty(); }
};

} // namespace CF

struct __CFRunLoop final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kRunLoopTypeID;

    explicit __CFRunLoop(bool immortal);
    ~__CFRunLoop() override;

    CFTypeID typeID() const override { return kTypeID; }

    // Makes the loop's next (or current) wait return; safe in signal handlers.
    void wakeUp() const;
    // The same, left out while this thread runs the loop in CFRunLoopRunInMode (made up
    // for when that run ends): the loop looks at everything again before it waits.
    void wakeUpUnlessRunningHere() const;
    void drainWakeUps() const;
    // performedAny, when given, is set when any callout ran.
    CFRunLoopRunResult run(const std::u16string& mode, CFTimeInterval seconds,
                           bool returnAfterSourceHandled, bool* performedAny = nullptr);

    // The items that run in mode, with the run-loop lock held.
    std::vector<__CFRunLoopSource*> sourcesIn(const std::u16string& mode) const;
    std::vector<__CFRunLoopTimer*> timersIn(const std::u16string& mode) const;
    bool isCommon(const std::u16string& mode) const { return fCommonModes.count(mode) != 0; }
    // The item lists for the mode name given to Add/Remove calls.
    CF::ModeItems& itemsFor(const std::u16string& mode) {
        return mode == kCommonModesName ? fCommonItems : fModes[mode];
    }
    const CF::ModeItems* findItems(const std::u16string& mode) const {
        if (mode == kCommonModesName) {
            return &fCommonItems;
        }
        auto found = fModes.find(mode);
        return found != fModes.end() ? &found->second : nullptr;
    }
    // Brings the epoll set in line with the ready-to-watch descriptors, lock held.
    void syncDriver();

    static constexpr std::u16string_view kDefaultModeName = u"kCFRunLoopDefaultMode";
    static constexpr std::u16string_view kCommonModesName = u"kCFRunLoopCommonModes";

    Platform::WakeUpPipe fWakeUp;
    std::atomic<bool> fStopRequested{false};
    std::atomic<bool> fWaiting{false};
    // Guarded by the run-loop lock.
    std::map<std::u16string, CF::ModeItems> fModes;
    CF::ModeItems fCommonItems;
    std::set<std::u16string> fCommonModes;
    std::vector<std::u16string> fRunningModes;
    Platform::FileDescriptor fEpoll;
    std::map<int, unsigned> fEpollWatched;
};

namespace CF {
// Every live run loop, lock held.
std::vector<__CFRunLoop*>& allRunLoops();
// Wakes every loop that holds source (lock held).
void wakeLoopsHolding(const __CFRunLoopSource* source);
// Removes source from every loop; returns the references the loops held, to be released
// once the lock is given up.
std::vector<const Object*> detachSource(__CFRunLoopSource* source);
std::vector<const Object*> detachTimer(__CFRunLoopTimer* timer);
// Updates the epoll set of every driven loop, lock held.
void syncAllDrivers();
// Releases references collected under the lock.
void releaseAll(const std::vector<const Object*>& objects);
} // namespace CF
