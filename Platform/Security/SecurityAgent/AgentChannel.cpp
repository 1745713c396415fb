/*
 * Carries the dialog's side of the talk with authd. The first message is read directly with
 * receiveNow; after startListening, later ones arrive through the notifier and become the retry
 * and finished signals. submit and cancel send the user's answers on the same descriptor, which
 * this class never closes.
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
    // Kept off until startListening, so that readable cannot take the first message before
    // receiveNow does.
    fNotifier.setEnabled(false);
    connect(&fNotifier, &QSocketNotifier::activated, this, &AgentChannel::readable);
}

std::optional<AuthMessage> AgentChannel::receiveNow() {
    return AuthMessage::receive(fFd);
}

void AgentChannel::startListening() {
    fNotifier.setEnabled(true);
}

bool AgentChannel::submit(const QString& name, QByteArray& password) {
    const QByteArray user = name.toUtf8();
    // The packet is built in locked memory: code, two fields, the name and the password.
    LockedSecret packet(AuthMessage::kMaximumSize);
    // Four words hold the code, the field count and two lengths. A 3-byte name and a 5-byte
    // password give 16 + 3 + 5 = 24 bytes. The layout must match what AuthMessage::decode reads.
    const std::size_t size = 4 * sizeof(uint32_t) + static_cast<std::size_t>(user.size()) +
                             static_cast<std::size_t>(password.size());
    bool sent = false;
    if (packet.data() != nullptr && size <= packet.capacity()) {
        char* cursor = packet.data();
        const auto put = [&cursor](uint32_t word) {
            std::memcpy(cursor, &word, sizeof(word));
            cursor += sizeof(word);
        };
        put(static_cast<uint32_t>(kAgentSubmit));
        put(2);
        put(static_cast<uint32_t>(user.size()));
        std::memcpy(cursor, user.constData(), static_cast<std::size_t>(user.size()));
        cursor += user.size();
        put(static_cast<uint32_t>(password.size()));
        std::memcpy(cursor, password.constData(), static_cast<std::size_t>(password.size()));
        sent = ::send(fFd, packet.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    ::explicit_bzero(password.data(), static_cast<size_t>(password.size()));
    return sent;
}

bool AgentChannel::cancel() {
    return AuthMessage{kAgentCancel, {}}.send(fFd);
}

void AgentChannel::readable() {
    auto message = AuthMessage::receive(fFd);
    if (!message || message->code == kAgentDone) {
        // A closed socket stays readable, so the notifier would keep firing if it were left on. It
        // goes off before finished is emitted.
        fNotifier.setEnabled(false);
        emit finished();
        return;
    }
    // Other codes, or a retry without exactly one field, are ignored and listening goes on.
    if (message->code == kAgentRetry && message->fields.size() == 1) {
        emit retry(std::atoi(message->fields[0].c_str()));
    }
}

} // namespace Platform::Security
