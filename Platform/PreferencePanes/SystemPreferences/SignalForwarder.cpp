/*
 * Carries a signal from its handler to ordinary code on the Qt event loop. The handler finds the
 * pipe through gPipe and writes the signal number as one byte; the notifier then runs
 * readSignals(), which passes each drained byte to the callback. The pipe must be published before
 * a handler is installed, and the old actions restored before the pointer is cleared.
 */
#include "SignalForwarder.h"

#include <QSocketNotifier>

#include <atomic>

namespace Platform::PreferencePanes {

namespace {

// The handler's one piece of state; only one forwarder exists at a time.
std::atomic<const WakeUpPipe*> gPipe{nullptr};
// A handler can interrupt the very thread that is storing the pointer, so a lock inside the atomic
// could deadlock.
static_assert(std::atomic<const WakeUpPipe*>::is_always_lock_free);

} // namespace

SignalForwarder::SignalForwarder(std::vector<int> signalNumbers, std::function<void(int)> onSignal)
    : fSignals(std::move(signalNumbers)), fOnSignal(std::move(onSignal)) {
    if (!fPipe.isValid()) {
        return;
    }
    gPipe = &fPipe;
    fNotifier = std::make_unique<QSocketNotifier>(fPipe.readDescriptor(), QSocketNotifier::Read);
    QObject::connect(fNotifier.get(), &QSocketNotifier::activated, fNotifier.get(),
                     [this]() { readSignals(); });
    for (int signalNumber : fSignals) {
        struct sigaction action {};
        action.sa_handler = &SignalForwarder::handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        ::sigaction(signalNumber, &action, &previous);
        // Entry i belongs to fSignals[i], which the destructor relies on; with an invalid pipe the
        // list stays empty and nothing is restored.
        fPrevious.push_back(previous);
    }
}

SignalForwarder::~SignalForwarder() {
    for (std::size_t i = 0; i < fPrevious.size(); ++i) {
        ::sigaction(fSignals[i], &fPrevious[i], nullptr);
    }
    gPipe = nullptr;
}

void SignalForwarder::handler(int signalNumber) {
    // A full pipe already holds a signal to act on.
    if (const WakeUpPipe* pipe = gPipe.load()) {
        pipe->wake(static_cast<uint8_t>(signalNumber));
    }
}

void SignalForwarder::readSignals() {
    fPipe.drain([this](uint8_t signalNumber) { fOnSignal(signalNumber); });
}

} // namespace Platform::PreferencePanes
