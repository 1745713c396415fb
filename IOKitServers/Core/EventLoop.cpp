#include "EventLoop.h"

#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace IOKitServer {

EventLoop::EventLoop() : fStart(std::chrono::steady_clock::now()) {}

double EventLoop::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
}

EventLoop::ID EventLoop::addTimer(double at, Action action) {
    const ID id = fNextID++;
    fTimers.emplace(id, Timer{at, std::move(action)});
    return id;
}

void EventLoop::cancelTimer(ID timer) {
    fTimers.erase(timer);
}

EventLoop::ID EventLoop::watch(int fd, short events, Handler handler) {
    const ID id = fNextID++;
    fWatches.emplace(id, Watch{fd, events, false, std::move(handler)});
    return id;
}

void EventLoop::unwatch(ID watch) {
    fWatches.erase(watch);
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

int EventLoop::waitForWork(std::vector<pollfd>& fds) {
    const int timeout = pollTimeout();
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
    std::vector<std::pair<double, Action>> due;
    for (auto it = fTimers.begin(); it != fTimers.end();) {
        if (it->second.at <= t) {
            due.emplace_back(it->second.at, std::move(it->second.action));
            it = fTimers.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, action] : due) {
        action();
    }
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

bool EventLoop::run() {
    std::vector<pollfd> fds;
    std::vector<ID> ids;
    while (!fStopRequested.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({fWakeUp.readDescriptor(), POLLIN, 0});
        for (const auto& [id, watch] : fWatches) {
            // A negative descriptor is ignored by poll().
            fds.push_back({watch.paused ? -1 : watch.fd, watch.events, 0});
            ids.push_back(id);
        }
        const int ready = waitForWork(fds);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        runDueTimers();
        if (ready > 0) {
            dispatch(fds, ids);
        }
    }
    return true;
}

} // namespace IOKitServer
