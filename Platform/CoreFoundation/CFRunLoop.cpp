/*
 * Keeps each run loop's sources and timers by mode and runs them. One pass of __CFRunLoop::run
 * performs signalled sources, fires due timers, polls the wake-up pipe with the mode's
 * descriptors, then calls the callouts of those that are ready. A single process-wide mutex,
 * runLoopLock, guards the lists and timer dates. It is dropped before any callout, so each step
 * first collects retained items under the lock and then calls them without it. A loop that has an
 * epoll set also mirrors its default mode's descriptors there through syncDriver.
 */
#include <CoreFoundation/CFRunLoop.h>

#include <CoreFoundation/CFFileDescriptor.h>
#include <System/ExchangeAwake.h>

#include "Internal/CFFileDescriptorImpl.h"
#include "Internal/CFRunLoopImpl.h"
#include "Internal/CFRunLoopSourceImpl.h"
#include "Internal/CFRunLoopTimerImpl.h"
#include "Internal/CFStringImpl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CF {

// The mutex is not recursive: code that holds it must not run a callout or call a function here
// that locks it again.
std::mutex& runLoopLock() {
    static auto* lock = new std::mutex; // never destroyed: loops may outlive statics
    return *lock;
}

// The pointers are not retained: a loop adds itself in its constructor and takes itself out in its
// destructor, both under runLoopLock.
std::vector<__CFRunLoop*>& allRunLoops() {
    static auto* loops = new std::vector<__CFRunLoop*>;
    return *loops;
}

// Call this once runLoopLock is dropped, since the last release of an object runs its destructor.
void releaseAll(const std::vector<const Object*>& objects) {
    for (const Object* object : objects) {
        object->release();
    }
}

namespace {

// The list's reference is not dropped here but handed over in released, one entry for each
// occurrence removed, so that the caller can release it after unlocking.
template <typename T>
void eraseFrom(std::vector<T*>& items, const T* item, std::vector<const Object*>& released) {
    for (auto it = items.begin(); it != items.end();) {
        if (*it == item) {
            released.push_back(*it);
            it = items.erase(it);
        } else {
            ++it;
        }
    }
}

template <typename T> bool holds(const std::vector<T*>& items, const T* item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

} // namespace

// Takes no lock itself, so the caller has to hold runLoopLock. A loop is woken once even when the
// source is in several of its modes.
void wakeLoopsHolding(const __CFRunLoopSource* source) {
    for (__CFRunLoop* loop : allRunLoops()) {
        bool found = holds(loop->fCommonItems.sources, source);
        for (const auto& entry : loop->fModes) {
            found = found || holds(entry.second.sources, source);
        }
        if (found) {
            loop->wakeUpUnlessRunningHere();
        }
    }
}

// The caller holds runLoopLock and owes one release for each entry returned. A source in the
// common items and in two modes of one loop comes back three times, because each list held its own
// reference.
std::vector<const Object*> detachSource(__CFRunLoopSource* source) {
    std::vector<const Object*> released;
    for (__CFRunLoop* loop : allRunLoops()) {
        eraseFrom(loop->fCommonItems.sources, source, released);
        for (auto& entry : loop->fModes) {
            eraseFrom(entry.second.sources, source, released);
        }
    }
    // The epoll sets are brought up to date while the lock is still held, so they match the lists
    // before another thread can change them.
    syncAllDrivers();
    return released;
}

std::vector<const Object*> detachTimer(__CFRunLoopTimer* timer) {
    std::vector<const Object*> released;
    for (__CFRunLoop* loop : allRunLoops()) {
        eraseFrom(loop->fCommonItems.timers, timer, released);
        for (auto& entry : loop->fModes) {
            eraseFrom(entry.second.timers, timer, released);
        }
    }
    // No driver is synced here: the epoll sets hold descriptors only, and timers are looked up by
    // date.
    return released;
}

void syncAllDrivers() {
    for (__CFRunLoop* loop : allRunLoops()) {
        loop->syncDriver();
    }
}

} // namespace CF

namespace {

bool isMainThread() {
    // On Linux the first thread of a process has a thread id equal to the process id.
    return ::syscall(SYS_gettid) == ::getpid();
}

std::atomic<__CFRunLoop*> sMainLoop{nullptr};

__CFRunLoop* makeMainLoop() {
    // Initialization of a function static happens once even when threads race, so callers that
    // both find sMainLoop null still store the same pointer.
    static __CFRunLoop* made = new __CFRunLoop(true);
    return made;
}

// Holds a thread's run loop and gives it back when the thread ends.
struct ThreadRunLoop {
    // Stays null until CFRunLoopGetCurrent is first called on a thread other than the main one.
    __CFRunLoop* loop = nullptr;
    ~ThreadRunLoop() {
        if (loop != nullptr) {
            // Drops only the thread's own reference; a loop retained elsewhere outlives its
            // thread.
            loop->release();
        }
    }
};
thread_local ThreadRunLoop tThreadRunLoop;

// The loop this thread runs in CFRunLoopRunInMode, if any, and whether a wake-up of it was
// left out meanwhile. Such a loop looks at every source and timer again before it next
// waits, so a change made by one of its own callouts needs no trip through its pipe.
struct BlockingRun {
    const __CFRunLoop* loop = nullptr;
    bool wakeUpOwed = false;
};
thread_local BlockingRun tBlockingRun;

// Marks the loop as run by this thread for the scope; a wake-up left out is made when
// the scope ends, for whoever drives or waits on the loop outside it.
class BlockingRunScope {
public:
    // Runs can nest when a callout runs the loop again, so the outer state is saved, including a
    // wake-up it already owes, and the inner run starts with a clear flag.
    explicit BlockingRunScope(const __CFRunLoop* loop) : fOuter(tBlockingRun) {
        tBlockingRun = {loop, false};
    }
    BlockingRunScope(const BlockingRunScope&) = delete;
    BlockingRunScope& operator=(const BlockingRunScope&) = delete;
    ~BlockingRunScope() {
        // This must come before the outer state is restored, which would lose the loop pointer. It
        // calls wakeUp directly because wakeUpUnlessRunningHere would only set the flag again.
        if (tBlockingRun.wakeUpOwed) {
            tBlockingRun.loop->wakeUp();
        }
        tBlockingRun = fOuter;
    }

private:
    BlockingRun fOuter;
};

std::u16string modeName(CFStringRef mode, const char* function) {
    return CF::chars(mode, function);
}

// Gives infinity when no timer is valid, so that taking the minimum with a deadline leaves the
// deadline. The caller holds runLoopLock.
CFAbsoluteTime nextFireDate(const std::vector<__CFRunLoopTimer*>& timers) {
    CFAbsoluteTime next = INFINITY;
    for (const __CFRunLoopTimer* timer : timers) {
        if (timer->fValid.load()) {
            next = std::min(next, timer->fFireDate);
        }
    }
    return next;
}

template <typename T> std::vector<T*> retainedCopy(const std::vector<T*>& items) {
    for (T* item : items) {
        item->retain();
    }
    return items;
}

template <typename T> void releaseEach(const std::vector<T*>& items) {
    for (T* item : items) {
        item->release();
    }
}

} // namespace

__CFRunLoop::__CFRunLoop(bool immortal) : Object(immortal) {
    if (!fWakeUp.isValid()) {
        CF::fatal("CFRunLoop", "cannot make the wake-up pipe");
    }
    // The default mode is common from the start, so items added to the common modes run there
    // without a call to CFRunLoopAddCommonMode.
    fCommonModes.insert(std::u16string(kDefaultModeName));
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    // Registered last, so that a thread walking the registry finds the common modes already set
    // up.
    CF::allRunLoops().push_back(this);
}

__CFRunLoop::~__CFRunLoop() {
    std::vector<const Object*> released;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        auto& loops = CF::allRunLoops();
        loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
        auto collect = [&released](CF::ModeItems& items) {
            released.insert(released.end(), items.sources.begin(), items.sources.end());
            released.insert(released.end(), items.timers.begin(), items.timers.end());
        };
        collect(fCommonItems);
        for (auto& entry : fModes) {
            collect(entry.second);
        }
    }
    // The references are dropped outside the block above, when the lock is free again.
    CF::releaseAll(released);
}

// CFRunLoopStop calls this from signal handlers, so nothing that locks or allocates may be added
// here.
void __CFRunLoop::wakeUp() const {
    fWakeUp.wake();
}

void __CFRunLoop::wakeUpUnlessRunningHere() const {
    // The record is per thread, so a change made by another thread still goes through the pipe and
    // interrupts the poll.
    if (tBlockingRun.loop == this) {
        tBlockingRun.wakeUpOwed = true;
        return;
    }
    wakeUp();
}

void __CFRunLoop::drainWakeUps() const {
    fWakeUp.drain();
}

// Merges the mode's own sources with the common ones if the mode is common; a source added both
// ways appears once. The pointers are not retained, so hold runLoopLock while using them or retain
// them first.
std::vector<__CFRunLoopSource*> __CFRunLoop::sourcesIn(const std::u16string& mode) const {
    std::vector<__CFRunLoopSource*> sources;
    if (const CF::ModeItems* items = findItems(mode);
        items != nullptr && mode != kCommonModesName) {
        sources = items->sources;
    }
    if (isCommon(mode)) {
        for (__CFRunLoopSource* source : fCommonItems.sources) {
            if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
                sources.push_back(source);
            }
        }
    }
    // Sources of equal order keep their place, the mode's own before the common ones: orders 5, 0,
    // 5 become 0, 5, 5 with the two fives unswapped.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const __CFRunLoopSource* a, const __CFRunLoopSource* b) {
                         return a->fOrder < b->fOrder;
                     });
    return sources;
}

// Merged as in sourcesIn and under the same lock, but left unsorted, since fireDueTimers sorts the
// due ones by date.
std::vector<__CFRunLoopTimer*> __CFRunLoop::timersIn(const std::u16string& mode) const {
    std::vector<__CFRunLoopTimer*> timers;
    if (const CF::ModeItems* items = findItems(mode);
        items != nullptr && mode != kCommonModesName) {
        timers = items->timers;
    }
    if (isCommon(mode)) {
        for (__CFRunLoopTimer* timer : fCommonItems.timers) {
            if (std::find(timers.begin(), timers.end(), timer) == timers.end()) {
                timers.push_back(timer);
            }
        }
    }
    return timers;
}

// Works out the descriptors the default mode needs and applies only the difference to the epoll
// set. The caller holds runLoopLock.
void __CFRunLoop::syncDriver() {
    if (!fEpoll) {
        return;
    }
    std::map<int, unsigned> wanted;
    wanted[fWakeUp.readDescriptor()] = EPOLLIN;
    for (const __CFRunLoopSource* source : sourcesIn(std::u16string(kDefaultModeName))) {
        const __CFFileDescriptor* fd = source->fDescriptor;
        if (fd == nullptr || !fd->fValid.load() || !source->fValid.load()) {
            continue;
        }
        CFOptionFlags enabled = fd->fEnabled.load();
        unsigned events = ((enabled & kCFFileDescriptorReadCallBack) != 0 ? EPOLLIN : 0U) |
                          ((enabled & kCFFileDescriptorWriteCallBack) != 0 ? EPOLLOUT : 0U);
        if (events != 0) {
            // An epoll set has one entry per descriptor, so the needs of several sources are
            // combined: one that reads and one that writes the same descriptor give EPOLLIN |
            // EPOLLOUT.
            wanted[fd->fFd] |= events;
        }
    }
    for (const auto& [fd, events] : fEpollWatched) {
        // A failed removal is harmless to ignore: a descriptor closed meanwhile may already have
        // left the set.
        if (wanted.count(fd) == 0) {
            ::epoll_ctl(fEpoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        }
    }
    for (const auto& [fd, events] : wanted) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        auto found = fEpollWatched.find(fd);
        if (found == fEpollWatched.end() ||
            ::epoll_ctl(fEpoll.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
            // New, or closed and reopened under the same number since.
            ::epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fd, &event);
        }
    }
    // Remembered as the state that the next call compares with.
    fEpollWatched = std::move(wanted);
}

namespace {

// Runs the signalled custom sources of mode; true when any ran.
bool performSignalledSources(__CFRunLoop& loop, const std::u16string& mode) {
    // Each source is retained because the callout of an earlier one may remove a later one from
    // the loop while the lock is free.
    std::vector<__CFRunLoopSource*> ready;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        for (__CFRunLoopSource* source : loop.sourcesIn(mode)) {
            // Sources with a descriptor are left to poll and fireReadyDescriptors.
            if (source->fDescriptor == nullptr && source->fSignalled.load() &&
                source->fValid.load()) {
                source->retain();
                ready.push_back(source);
            }
        }
    }
    bool performed = false;
    for (__CFRunLoopSource* source : ready) {
        // Validity is checked again because an earlier callout may have invalidated this source.
        // The signal is cleared before perform runs, so one raised during the callout is kept for
        // the next pass.
        if (source->fValid.load() && source->fSignalled.exchange(false) &&
            source->fContext.perform != nullptr) {
            Platform::ExchangeAwake sequence;
            source->fContext.perform(source->fContext.info);
            performed = true;
        }
    }
    releaseEach(ready);
    return performed;
}

// Fires the due timers of mode; true when any fired.
bool fireDueTimers(__CFRunLoop& loop, const std::u16string& mode) {
    std::vector<__CFRunLoopTimer*> due;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        for (__CFRunLoopTimer* timer : loop.timersIn(mode)) {
            if (timer->fValid.load() && timer->fFireDate <= now) {
                timer->retain();
                due.push_back(timer);
            }
        }
        // The timer due earliest goes first; fOrder decides only between equal dates.
        std::stable_sort(due.begin(), due.end(), [](const auto* a, const auto* b) {
            return a->fFireDate != b->fFireDate ? a->fFireDate < b->fFireDate
                                                : a->fOrder < b->fOrder;
        });
        for (__CFRunLoopTimer* timer : due) {
            if (timer->fInterval > 0) {
                // Skip the firings that were missed; the next one lies in the future.
                double missed = std::floor((now - timer->fFireDate) / timer->fInterval) + 1;
                // With a fire date of 10, an interval of 2 and the time at 15, floor(2.5) + 1 = 3
                // intervals are added, giving 16. This happens before the callouts, so a nested
                // run does not find the timer still due and a date set by the callout is not
                // overwritten.
                timer->fFireDate += missed * timer->fInterval;
            }
        }
    }
    for (__CFRunLoopTimer* timer : due) {
        if (!timer->fValid.load()) {
            continue;
        }
        // A timer that does not repeat is invalidated before its callout, so a run nested in the
        // callout cannot fire it again.
        if (timer->fInterval <= 0) {
            CFRunLoopTimerInvalidate(timer);
        }
        Platform::ExchangeAwake sequence;
        timer->fCallout(timer, timer->fContext.info);
    }
    releaseEach(due);
    return !due.empty();
}

struct Watched {
    __CFRunLoopSource* source;
    short events;
};

// The descriptors to poll for mode, each source retained; the wake-up pipe goes first.
std::vector<Watched> watchedDescriptors(__CFRunLoop& loop, const std::u16string& mode,
                                        std::vector<pollfd>& fds) {
    // Both vectors grow together after the pipe's entry, so watched[i] always belongs to fds[i +
    // 1]. The caller has to release the sources.
    std::vector<Watched> watched;
    fds.clear();
    fds.push_back(pollfd{loop.fWakeUp.readDescriptor(), POLLIN, 0});
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    for (__CFRunLoopSource* source : loop.sourcesIn(mode)) {
        const __CFFileDescriptor* fd = source->fDescriptor;
        if (fd == nullptr || !fd->fValid.load() || !source->fValid.load()) {
            continue;
        }
        CFOptionFlags enabled = fd->fEnabled.load();
        short events =
            static_cast<short>(((enabled & kCFFileDescriptorReadCallBack) != 0 ? POLLIN : 0) |
                               ((enabled & kCFFileDescriptorWriteCallBack) != 0 ? POLLOUT : 0));
        // Left out altogether, because poll reports hang-ups and errors even when no events are
        // asked for, and the loop would then wake again and again with no callout to make.
        if (events == 0) {
            continue;
        }
        source->retain();
        watched.push_back(Watched{source, events});
        fds.push_back(pollfd{fd->fFd, events, 0});
    }
    return watched;
}

// Calls the callouts of the descriptors that poll found ready; true when any ran.
bool fireReadyDescriptors(const std::vector<Watched>& watched, const std::vector<pollfd>& fds) {
    bool fired = false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        short revents = fds[i + 1].revents;
        __CFFileDescriptor* fd = watched[i].source->fDescriptor;
        // Read again after the poll, since an earlier callout in this round may have disabled some
        // of this descriptor's callbacks.
        CFOptionFlags enabled = fd->fEnabled.load();
        CFOptionFlags types = 0;
        // Hang-ups and errors count as ready for reading and for writing alike. With both enabled,
        // POLLHUP alone gives a single callout with both types.
        if ((enabled & kCFFileDescriptorReadCallBack) != 0 &&
            (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            types |= kCFFileDescriptorReadCallBack;
        }
        if ((enabled & kCFFileDescriptorWriteCallBack) != 0 &&
            (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            types |= kCFFileDescriptorWriteCallBack;
        }
        if (types == 0 || !fd->fValid.load() || !watched[i].source->fValid.load()) {
            continue;
        }
        // One-shot: the callout enables again what it wants to hear of next.
        CFFileDescriptorDisableCallBacks(fd, types);
        if (fd->fCallout != nullptr) {
            Platform::ExchangeAwake sequence;
            fd->fCallout(fd, types, fd->fContext.info);
        }
        fired = true;
    }
    return fired;
}

int waitMilliseconds(CFAbsoluteTime until) {
    double wait = (until - CFAbsoluteTimeGetCurrent()) * 1000.0;
    // Written as a negation so that a NaN also gives 0, as a date in the past does.
    if (!(wait > 0)) {
        return 0;
    }
    // Rounded up, as 0.2 ms cut to 0 would make the loop spin until the date came. The cap of one
    // day keeps an infinite or distant date within int; the loop just waits again.
    return wait > 86400000.0 ? 86400000 : static_cast<int>(std::ceil(wait));
}

// Sources that are not signalled or have no callbacks enabled still count, so they keep the loop
// running.
bool modeIsEmpty(__CFRunLoop& loop, const std::u16string& mode) {
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    return loop.sourcesIn(mode).empty() && loop.timersIn(mode).empty();
}

} // namespace

// Repeats passes until the loop is stopped, a source was handled and the caller asked to return
// then, the deadline passes or the mode becomes empty. performedAny may be null; it is only ever
// set to true, so the caller clears it first.
CFRunLoopRunResult __CFRunLoop::run(const std::u16string& mode, CFTimeInterval seconds,
                                    bool returnAfterSourceHandled, bool* performedAny) {
    // A stop requested before the run began ends it at once, and the exchange uses the request up.
    if (fStopRequested.exchange(false)) {
        return kCFRunLoopRunStopped;
    }
    if (modeIsEmpty(*this, mode)) {
        return kCFRunLoopRunFinished;
    }
    // NaN and negative times count as 0, which still makes one full pass with a poll that does not
    // wait.
    CFAbsoluteTime deadline =
        CFAbsoluteTimeGetCurrent() + std::clamp(std::isnan(seconds) ? 0 : seconds, 0.0, 1e10);
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        // A stack, since a callout may run the loop again in another mode;
        // CFRunLoopCopyCurrentMode reads its top.
        fRunningModes.push_back(mode);
    }
    struct PopMode {
        __CFRunLoop& loop;
        // A destructor does the removal so that every return below is covered.
        ~PopMode() {
            std::lock_guard<std::mutex> guard(CF::runLoopLock());
            loop.fRunningModes.pop_back();
        }
    } popMode{*this};

    std::vector<pollfd> fds;
    for (;;) {
        bool handled = performSignalledSources(*this, mode);
        bool timerFired = fireDueTimers(*this, mode);
        if (performedAny != nullptr && (handled || timerFired)) {
            *performedAny = true;
        }
        // Clearing the request here means that one stop ends only the innermost run of nested
        // ones.
        if (fStopRequested.exchange(false)) {
            return kCFRunLoopRunStopped;
        }
        // Only sources count for this return; a timer that fired does not end the run.
        if (handled && returnAfterSourceHandled) {
            return kCFRunLoopRunHandledSource;
        }
        std::vector<Watched> watched = watchedDescriptors(*this, mode, fds);
        CFAbsoluteTime nextTimer;
        {
            std::lock_guard<std::mutex> guard(CF::runLoopLock());
            nextTimer = nextFireDate(timersIn(mode));
        }
        // After a callout poll only looks and does not wait, because the callout may have
        // signalled a source or added a timer without writing to the pipe. The next pass sees such
        // changes.
        int timeout = (handled || timerFired) ? 0 : waitMilliseconds(std::min(deadline, nextTimer));
        fWaiting.store(true);
        int ready = ::poll(fds.data(), fds.size(), timeout);
        fWaiting.store(false);
        // Emptied before the next look at sources and timers, so a wake-up arriving later stays in
        // the pipe and ends the next poll. When a signal interrupts poll, ready is -1 and the
        // checks below still run.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            drainWakeUps();
        }
        bool fired = ready > 0 && fireReadyDescriptors(watched, fds);
        // Held until the callouts are done, since these use the sources' descriptors.
        releaseEach(std::vector<__CFRunLoopSource*>([&] {
            std::vector<__CFRunLoopSource*> sources;
            for (const Watched& w : watched) {
                sources.push_back(w.source);
            }
            return sources;
        }()));
        if (fired) {
            std::lock_guard<std::mutex> guard(CF::runLoopLock());
            // Firing turned callbacks off, and the callouts may have turned some on again, so the
            // epoll set has to follow.
            syncDriver();
            if (performedAny != nullptr) {
                *performedAny = true;
            }
        }
        if (fStopRequested.exchange(false)) {
            return kCFRunLoopRunStopped;
        }
        if (fired && returnAfterSourceHandled) {
            return kCFRunLoopRunHandledSource;
        }
        if (CFAbsoluteTimeGetCurrent() >= deadline) {
            return kCFRunLoopRunTimedOut;
        }
        if (modeIsEmpty(*this, mode)) {
            return kCFRunLoopRunFinished;
        }
    }
}

// The main run loop exists before main, so that CFRunLoopGetMain never allocates in a
// signal handler.
[[maybe_unused]] static const CFRunLoopRef sMainRunLoopAtStart = CFRunLoopGetMain();

CFTypeID CFRunLoopGetTypeID() {
    return CF::kRunLoopTypeID;
}

CFRunLoopRef CFRunLoopGetMain() {
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // finished loop.
    __CFRunLoop* loop = sMainLoop.load(std::memory_order_acquire);
    if (loop != nullptr) {
        return loop;
    }
    loop = makeMainLoop();
    sMainLoop.store(loop, std::memory_order_release);
    return loop;
}

CFRunLoopRef CFRunLoopGetCurrent() {
    if (isMainThread()) {
        return CFRunLoopGetMain();
    }
    if (tThreadRunLoop.loop == nullptr) {
        // Made on first use and owned by the thread; the caller gets no reference of its own.
        tThreadRunLoop.loop = new __CFRunLoop(false);
    }
    return tThreadRunLoop.loop;
}

void CFRunLoopRun() {
    for (;;) {
        // A timeout after 1e10 seconds, the longest that run allows, simply starts another run.
        CFRunLoopRunResult result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished) {
            return;
        }
    }
}

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    auto* loop = static_cast<__CFRunLoop*>(CFRunLoopGetCurrent());
    BlockingRunScope running(loop);
    return loop->run(modeName(mode, "CFRunLoopRunInMode"), seconds, returnAfterSourceHandled);
}

void CFRunLoopStop(CFRunLoopRef rl) {
    // No checks that could print or allocate: this runs in signal handlers.
    rl->fStopRequested.store(true);
    // The flag is set before the wake-up, so the woken loop finds it. If the loop is not running,
    // the request waits and ends its next run at once.
    rl->wakeUp();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    rl->wakeUp();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    return CF::cast<__CFRunLoop>(rl, "CFRunLoopIsWaiting")->fWaiting.load();
}

CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopCopyCurrentMode");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    // Null when the loop is not running; otherwise the innermost mode, as a string the caller
    // releases.
    return loop->fRunningModes.empty() ? nullptr : CF::makeString(loop->fRunningModes.back());
}

void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopAddCommonMode");
    std::u16string name = modeName(mode, "CFRunLoopAddCommonMode");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    // Common items added earlier apply to the new mode as well, because sourcesIn and timersIn
    // merge them at each lookup.
    loop->fCommonModes.insert(name);
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopAddSource");
    __CFRunLoopSource* src = CF::cast<__CFRunLoopSource>(source, "CFRunLoopAddSource");
    std::u16string name = modeName(mode, "CFRunLoopAddSource");
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        if (!src->fValid.load()) {
            return;
        }
        auto& sources = loop->itemsFor(name).sources;
        // Adding a source twice to one mode does nothing more, so schedule is not called again.
        if (std::find(sources.begin(), sources.end(), src) != sources.end()) {
            return;
        }
        src->retain();
        sources.push_back(src);
        loop->syncDriver();
    }
    // Called with the lock free, so that the callback may itself use the run loop functions.
    if (src->fContext.schedule != nullptr) {
        src->fContext.schedule(src->fContext.info, rl, mode);
    }
    loop->wakeUpUnlessRunningHere();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopRemoveSource");
    __CFRunLoopSource* src = CF::cast<__CFRunLoopSource>(source, "CFRunLoopRemoveSource");
    std::u16string name = modeName(mode, "CFRunLoopRemoveSource");
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        auto& sources = loop->itemsFor(name).sources;
        auto found = std::find(sources.begin(), sources.end(), src);
        if (found == sources.end()) {
            return;
        }
        sources.erase(found);
        loop->syncDriver();
    }
    if (src->fContext.cancel != nullptr) {
        src->fContext.cancel(src->fContext.info, rl, mode);
    }
    // This is the reference the list held, kept until now so that the source lives through its
    // cancel callback.
    src->release();
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopContainsSource");
    std::u16string name = modeName(mode, "CFRunLoopContainsSource");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    // The common name asks about the common list alone. Any other name goes through sourcesIn, so
    // a source added to the common modes is also found in each of them.
    if (name == __CFRunLoop::kCommonModesName) {
        const auto& sources = loop->fCommonItems.sources;
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    }
    auto sources = loop->sourcesIn(name);
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopAddTimer");
    __CFRunLoopTimer* t = CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopAddTimer");
    std::u16string name = modeName(mode, "CFRunLoopAddTimer");
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        if (!t->fValid.load()) {
            return;
        }
        auto& timers = loop->itemsFor(name).timers;
        if (std::find(timers.begin(), timers.end(), t) != timers.end()) {
            return;
        }
        t->retain();
        timers.push_back(t);
    }
    // A loop asleep in poll has a timeout worked out without this timer, so it must wake to take
    // the new date into account.
    loop->wakeUpUnlessRunningHere();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopRemoveTimer");
    std::u16string name = modeName(mode, "CFRunLoopRemoveTimer");
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        auto& timers = loop->itemsFor(name).timers;
        auto found = std::find(timers.begin(), timers.end(), timer);
        if (found == timers.end()) {
            return;
        }
        timers.erase(found);
    }
    // Drops the list's reference after unlocking. The loop needs no wake-up: a wait meant for the
    // removed timer merely ends early.
    CFRelease(timer);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopContainsTimer");
    std::u16string name = modeName(mode, "CFRunLoopContainsTimer");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    if (name == __CFRunLoop::kCommonModesName) {
        const auto& timers = loop->fCommonItems.timers;
        return std::find(timers.begin(), timers.end(), timer) != timers.end();
    }
    auto timers = loop->timersIn(name);
    return std::find(timers.begin(), timers.end(), timer) != timers.end();
}

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFStringRef mode) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopGetNextTimerFireDate");
    std::u16string name = modeName(mode, "CFRunLoopGetNextTimerFireDate");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    CFAbsoluteTime next = nextFireDate(loop->timersIn(name));
    // Callers get 0 for a mode without valid timers, in place of the internal infinity.
    return std::isinf(next) ? 0 : next;
}
