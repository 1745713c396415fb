/*
 * Carries messages between the dialog and authd over one socket. The first message is read
 * directly with receiveNow; after startListening, the notifier hands each later one to readable,
 * which turns it into a retry or finished signal. Answers go the other way through submit and
 * cancel.
 */
#include "AgentChannel.h"

#include "LockedSecret.h"

#include "Security/Internal/AuthProtocol.h"

#include <cstdlib>
#include <cstring>
#include <string.h>
#include <sys/socket.h>

namespace Platform::Security {

AgentChannel::AgentChannel(int fd, QObject* parent)
    : QObject(parent), fFd(fd), fNotifier(fd, QSocketNotifier::Read) {
    // Off until startListening, so that readable cannot take the first message, which receiveNow
    // is to return.
    fNotifier.setEnabled(false);
    connect(&fNotifier, &QSocketNotifier::activated, this, &AgentChannel::readable);
}

ErrorOr<AuthMessage> AgentChannel::receiveNow() {
    return AuthMessage::receive(fFd);
}

void AgentChannel::startListening() {
    fNotifier.setEnabled(true);
}

AgentChannel::Submission AgentChannel::submit(const QString& name, QByteArray& password) {
    const QByteArray user = name.toUtf8();
    // The packet is made in locked memory, straight from the password's buffer.
    LockedSecret packet(AuthMessage::kMaximumSize);
    if (!packet.isLocked()) {
        ::explicit_bzero(password.data(), static_cast<size_t>(password.size()));
        return Submission::notLocked;
    }
    const std::size_t size = AuthMessage::encodeInto(
        kAgentSubmit,
        {std::string_view(user.constData(), static_cast<std::size_t>(user.size())),
         std::string_view(password.constData(), static_cast<std::size_t>(password.size()))},
        packet.data(), packet.capacity());
    // A size of 0 means nothing was encoded; a partial send counts as failed too.
    const bool sent =
        size > 0 && ::send(fFd, packet.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    ::explicit_bzero(password.data(), static_cast<size_t>(password.size()));
    return sent ? Submission::sent : Submission::failed;
}

bool AgentChannel::cancel() {
    return !AuthMessage{kAgentCancel, {}}.send(fFd).isError();
}

void AgentChannel::readable() {
    auto message = AuthMessage::receive(fFd);
    if (!message || message->code == kAgentDone) {
        // A closed socket stays readable, so a notifier left on would emit finished again and
        // again.
        fNotifier.setEnabled(false);
        emit finished();
        return;
    }
    if (message->code == kAgentRetry && message->fields.size() == 1) {
        emit retry(std::atoi(message->fields[0].c_str()));
    }
}

} // namespace Platform::Security
