#include "SignalForwarder.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform::PreferencePanes {

namespace {

// The handler's one piece of state; only one forwarder exists at a time.
volatile int gWriteEnd = -1;

} // namespace

SignalForwarder::SignalForwarder(std::vector<int> signalNumbers, std::function<void(int)> onSignal)
    : fSignals(std::move(signalNumbers)), fOnSignal(std::move(onSignal)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    fReadEnd.reset(ends[0]);
    fWriteEnd.reset(ends[1]);
    gWriteEnd = fWriteEnd.get();
    fNotifier = std::make_unique<QSocketNotifier>(fReadEnd.get(), QSocketNotifier::Read);
    QObject::connect(fNotifier.get(), &QSocketNotifier::activated, fNotifier.get(),
                     [this]() { readSignals(); });
    for (int signalNumber : fSignals) {
        struct sigaction action {};
        action.sa_handler = &SignalForwarder::Handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        ::sigaction(signalNumber, &action, &previous);
        fPrevious.push_back(previous);
    }
}

SignalForwarder::~SignalForwarder() {
    for (std::size_t i = 0; i < fPrevious.size(); ++i) {
        ::sigaction(fSignals[i], &fPrevious[i], nullptr);
    }
    gWriteEnd = -1;
}

void SignalForwarder::Handler(int signalNumber) {
    int savedErrno = errno;
    int fd = gWriteEnd;
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a signal to act on.
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void SignalForwarder::readSignals() {
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(fReadEnd.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            fOnSignal(bytes[i]);
        }
    }
}

} // namespace Platform::PreferencePanes
