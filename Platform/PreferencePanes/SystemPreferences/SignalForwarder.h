#pragma once

// Turns SIGINT and SIGTERM into a call on the main loop: the handler only writes a byte to
// a wake-up pipe, which a socket notifier reads. The signals' earlier actions come back when the
// forwarder goes.

#include "System/WakeUpPipe.h"

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace Platform::PreferencePanes {

class SignalForwarder {
public:
    SignalForwarder(std::vector<int> signalNumbers, std::function<void(int)> onSignal);
    ~SignalForwarder();
    SignalForwarder(const SignalForwarder&) = delete;
    SignalForwarder& operator=(const SignalForwarder&) = delete;

    bool isValid() const { return fPipe.isValid(); }

private:
    static void handler(int signalNumber);
    void readSignals();

    std::vector<int> fSignals;
    std::vector<struct sigaction> fPrevious;
    std::function<void(int)> fOnSignal;
    WakeUpPipe fPipe;
    std::unique_ptr<QSocketNotifier> fNotifier;
};

} // namespace Platform::PreferencePanes
