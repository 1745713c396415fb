#pragma once

// One reply of the protocol as a value: the call's IOReturn, the fields after the header,
// a descriptor that travels with it, or the note that the answer comes later (a world's
// command that waits for something) through Server::sendReply.

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/MessageWriter.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <cstdint>
#include <string>

namespace IOKitServer {

class Reply {
public:
    explicit Reply(int32_t status = kIOReturnSuccess) : fStatus(status) {
        fMessage.put(ReplyHeader{status, 0});
    }
    // The answer to a world's command: its exit status, what it printed and its errors.
    // What does not fit in one message is cut, and the cut said so in both texts: a
    // reader of either never takes a part for the whole.
    static Reply command(int exitStatus, const std::string& output, const std::string& errors) {
        Reply reply;
        reply.fields().put<uint32_t>(static_cast<uint32_t>(exitStatus));
        constexpr size_t kRoom = kMaxMessageSize - sizeof(ReplyHeader) - 3 * sizeof(uint32_t) - 512;
        if (output.size() + errors.size() <= kRoom) {
            reply.fields().putString(output);
            reply.fields().putString(errors);
            return reply;
        }
        const std::string keptErrors = errors.substr(0, kRoom / 2);
        const size_t shown = kRoom - keptErrors.size();
        const std::string note = "... (the answer was cut: " + std::to_string(shown) + " of " +
                                 std::to_string(output.size()) + " bytes shown)\n";
        reply.fields().putString(output.substr(0, shown) + "\n" + note);
        reply.fields().putString(keptErrors + note);
        return reply;
    }
    static Reply later() {
        Reply reply;
        reply.fDeferred = true;
        return reply;
    }

    int32_t status() const { return fStatus; }
    Reply& setStatus(int32_t status) {
        fStatus = status;
        fMessage.putAt(0, ReplyHeader{status, 0});
        return *this;
    }
    // The reply's fields, written after the header.
    MessageWriter& fields() { return fMessage; }

    // A descriptor sent along; the sender keeps owning it, so it must stay open until the
    // reply has gone (the core sends at once).
    void attach(int descriptor) { fDescriptor = descriptor; }
    int descriptor() const { return fDescriptor; }

    bool isDeferred() const { return fDeferred; }
    // The whole message: the header with the status, then the fields.
    const MessageWriter& message() const { return fMessage; }

private:
    int32_t fStatus;
    MessageWriter fMessage;
    int fDescriptor = -1;
    bool fDeferred = false;
};

} // namespace IOKitServer
