// The packets of the authorization protocol, and how authd tells a live creator from an
// ended one.

#include "SessionStore.h"

#include "Security/Internal/AuthMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Platform::Security::AuthMessage;
using Platform::Security::SessionStore;

namespace {

// Encodes messages and checks that decoding takes back exactly those bytes and nothing shorter,
// longer or altered, first in memory and then over a socket pair, where one message is one packet.
// The last test leaves packets aside and asks the session store for the start time of a live, a
// zombie and a reaped process.
TEST(AuthMessage, RoundTripsAndRefusesWhatIsNotExactlyOneMessage) {
    // The fields cover the awkward lengths: none, a zero byte inside (hence the explicit 3, or the
    // string would stop at "a") and 300, more than one byte can count.
    const AuthMessage message{-60005, {"", std::string("a\0b", 3), std::string(300, 'x')}};
    const std::string bytes = message.encode();
    const auto back = AuthMessage::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, -60005);
    EXPECT_EQ(back->fields, message.fields);

    std::string wrongMagic = bytes;
    wrongMagic[0] ^= 1;
    std::string longerField = bytes;
    const uint32_t tooLong = 1000;
    // The first field's length stands at offset 12, after the header. It was 0; 1000 is more than
    // the whole packet holds.
    std::memcpy(&longerField[12], &tooLong, sizeof(tooLong));
    std::string manyFields = bytes;
    const uint32_t count = 0xFFFFFFFF;
    // The field count stands at offset 8. A packet cut to 10 bytes, as in the list below, ends in
    // the middle of it.
    std::memcpy(&manyFields[8], &count, sizeof(count));
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"header only in part", bytes.substr(0, 10)},
        {"cut short", bytes.substr(0, bytes.size() - 1)},
        {"trailing bytes", bytes + "z"},
        {"another protocol", wrongMagic},
        {"a field longer than the packet", longerField},
        {"more fields than bytes", manyFields},
    };
    for (const auto& [name, packet] : bad) {
        EXPECT_FALSE(AuthMessage::decode(packet.data(), packet.size())) << name;
    }
}

TEST(AuthMessage, EncodingIntoABufferGivesTheSameBytesOrNothing) {
    char buffer[64];
    const std::size_t size =
        AuthMessage::encodeInto(102, {"name", "secret"}, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, size), (AuthMessage{102, {"name", "secret"}}.encode()));
    // The 60 characters alone would fit in 64 bytes, but not with the 12 header bytes and the
    // field's length before them. The result is then 0, not a shortened message.
    EXPECT_EQ(AuthMessage::encodeInto(102, {std::string(60, 'p')}, buffer, sizeof(buffer)), 0u);
}

TEST(AuthMessage, TravelsAsOnePacketAndAnOversizedOneIsRefused) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    ASSERT_TRUE((AuthMessage{1, {"token"}}.send(pair[0])));
    const auto received = AuthMessage::receive(pair[1]);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->fields.at(0), "token");

    // The field alone fills the limit, so the header takes the message over it and the sender
    // refuses it.
    EXPECT_FALSE((AuthMessage{1, {std::string(AuthMessage::kMaximumSize, 'x')}}.send(pair[0])));
    // A peer's packet above the limit is not read in part.
    const std::string huge(AuthMessage::kMaximumSize + 100, 'x');
    // Sent raw, since AuthMessage::send would refuse it and the receiver's own limit would go
    // untested.
    ASSERT_EQ(::send(pair[0], huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));
    EXPECT_FALSE(AuthMessage::receive(pair[1]));
    ::close(pair[0]);
    // A closed peer gives no message, not an empty one.
    EXPECT_FALSE(AuthMessage::receive(pair[1]));
    ::close(pair[1]);
}

TEST(AuthdSessions, AProcessThatHasEndedHasNoStartTime) {
    EXPECT_TRUE(SessionStore::processStart(::getpid()));
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // A zombie has ended too.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its process ID still exists for
    // the next check.
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(SessionStore::processStart(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(SessionStore::processStart(child));
}

} // namespace
