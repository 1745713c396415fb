#include "EventLoop.h"

#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace IOKitServer {

EventLoop::EventLoop(const Platform::MonotonicClock& clock) : fClock(clock), fStart(clock.now()) {}

double EventLoop::now() const {
    return std::chrono::duration<double>(fClock.now() - fStart).count();
}

EventLoopTimer EventLoop::addTimer(double at, Action action) {
    const ID id = fNextID++;
    fTimers.emplace(id, TimerEntry{at, std::move(action)});
    return EventLoopTimer(fSelf, id);
}

EventLoopWatch EventLoop::watch(int fd, short events, Handler handler) {
    const ID id = fNextID++;
    fWatches.emplace(id, WatchEntry{fd, events, false, std::move(handler)});
    return EventLoopWatch(fSelf, id);
}

void EventLoop::setPaused(ID watch, bool paused) {
    const auto it = fWatches.find(watch);
    if (it != fWatches.end()) {
        it->second.paused = paused;
    }
}

void EventLoop::requestStop() {
    fStopRequested = true;
    fWakeUp.wake();
}

int EventLoop::pollTimeout() const {
    if (fTimers.empty()) {
        return -1;
    }
    double next = fTimers.begin()->second.at;
    for (const auto& [id, timer] : fTimers) {
        next = std::min(next, timer.at);
    }
    // However far off the next deadline, poll() takes an int of milliseconds: wake up an
    // hour ahead at the most and look again.
    const double wait = std::min(next - now(), kLongestPollSeconds);
    return wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
}

int EventLoop::waitForWork(std::vector<pollfd>& fds, Wait wait) {
    const int timeout = wait == Wait::No ? 0 : pollTimeout();
    if (timeout != 0 && fJustServed) {
        fJustServed = false;
        const int ready = MessageSocket::pollBriefly(fds.data(), fds.size(), fAwakeWindow);
        if (ready != 0) {
            return ready;
        }
    }
    return ::poll(fds.data(), fds.size(), timeout);
}

void EventLoop::runDueTimers() {
    const double t = now();
    // Timers that these actions add wait for the next turn, so that one which keeps
    // adding itself cannot hold the loop.
    const ID newest = fNextID;
    for (auto next = earliestDue(t, newest); next != fTimers.end(); next = earliestDue(t, newest)) {
        // Out of the table first: the action may cancel or add timers, its own handle's too.
        const Action action = std::move(next->second.action);
        fTimers.erase(next);
        action();
    }
}

std::map<EventLoop::ID, EventLoop::TimerEntry>::iterator EventLoop::earliestDue(double t,
                                                                                ID newest) {
    auto earliest = fTimers.end();
    for (auto it = fTimers.begin(); it != fTimers.end() && it->first < newest; ++it) {
        // Strictly earlier: of timers due at one time the first added runs first.
        if (it->second.at <= t &&
            (earliest == fTimers.end() || it->second.at < earliest->second.at)) {
            earliest = it;
        }
    }
    return earliest;
}

void EventLoop::dispatch(const std::vector<pollfd>& fds, const std::vector<ID>& ids) {
    if ((fds[0].revents & POLLIN) != 0) {
        fWakeUp.drain();
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const short revents = fds[i + 1].revents;
        const auto it = fWatches.find(ids[i]);
        if (revents == 0 || it == fWatches.end()) {
            continue;
        }
        // The handler may unwatch itself.
        const Handler handler = it->second.handler;
        handler(revents);
    }
}

Platform::ErrorOr<void> EventLoop::run() {
    while (!fStopRequested.load()) {
        TRY(pump());
    }
    return {};
}

Platform::ErrorOr<void> EventLoop::pump(Wait wait) {
    std::vector<pollfd>& fds = fPollSet;
    std::vector<ID>& ids = fPolledWatches;
    fds.clear();
    ids.clear();
    fds.push_back({fWakeUp.readDescriptor(), POLLIN, 0});
    for (const auto& [id, watch] : fWatches) {
        // A negative descriptor is ignored by poll().
        fds.push_back({watch.paused ? -1 : watch.fd, watch.events, 0});
        ids.push_back(id);
    }
    const int ready = waitForWork(fds, wait);
    if (ready < 0 && errno != EINTR) {
        return Platform::Error::fromErrno("cannot wait for work");
    }
    runDueTimers();
    if (ready > 0) {
        dispatch(fds, ids);
    }
    return {};
}

} // namespace IOKitServer
