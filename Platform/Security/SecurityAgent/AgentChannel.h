#pragma once

// The agent's end of its socket pair with authd: reads what authd says and sends the
// user's answers.

#include "Security/Internal/AuthMessage.h"

#include <QObject>
#include <QSocketNotifier>

namespace Platform::Security {

class AgentChannel : public QObject {
    Q_OBJECT
public:
    explicit AgentChannel(int fd, QObject* parent = nullptr);

    // The first message, read before the window opens.
    ErrorOr<AuthMessage> receiveNow();
    void startListening();

    enum class Submission { sent, notLocked, failed };
    // The password goes from the buffer straight into the packet, and both are wiped. It
    // is not sent when the packet's memory could not be locked (the user's locked-memory
    // limit may be set low, even while the dialog is up): it could be written to swap.
    Submission submit(const QString& name, QByteArray& password);
    bool cancel();

signals:
    void retry(int triesLeft);
    void finished();

private:
    void readable();

    int fFd;
    QSocketNotifier fNotifier;
};

} // namespace Platform::Security
