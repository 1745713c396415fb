// A command's answer as one message: whole when it fits, else cut to fit with the cut
// said in both of its texts.

#include "Reply.h"

#include <IOKit/protocol/MessageReader.h>

#include <gtest/gtest.h>

#include <string>

using IOKitServer::Reply;

namespace {

struct Texts {
    uint32_t status = 0;
    std::string output;
    std::string errors;
};

// Steps over the ReplyHeader, then takes the fields in the order they were packed: status, output,
// errors. The message must be at least a header long, or the unsigned subtraction wraps.
Texts Read(const Reply& reply) {
    const auto& message = reply.message();
    IOKitServer::MessageReader in(message.data() + sizeof(IOKitServer::ReplyHeader),
                                  message.size() - sizeof(IOKitServer::ReplyHeader));
    Texts texts;
    texts.status = in.get<uint32_t>();
    texts.output = in.getString();
    texts.errors = in.getString();
    EXPECT_TRUE(in.ok());
    return texts;
}

TEST(CommandReply, AnAnswerLongerThanOneMessageIsCutWithAMark) {
    const std::string small(1000, 'a');
    const Texts whole = Read(Reply::command(0, small, "e"));
    EXPECT_EQ(whole.output, small);
    EXPECT_EQ(whole.errors, "e");

    // With no errors at all, the notice of the cut must still appear in the error text; with
    // errors twice the limit, both texts compete for the room.
    for (const size_t errorSize : {size_t{0}, IOKitServer::kMaxMessageSize * 2}) {
        const std::string big(IOKitServer::kMaxMessageSize * 3, 'b');
        const Reply reply = Reply::command(0, big, std::string(errorSize, 'e'));
        EXPECT_LE(reply.message().size(), IOKitServer::kMaxMessageSize);
        const Texts cut = Read(reply);
        EXPECT_EQ(cut.status, 0u);
        const std::string mark = " bytes shown)\n";
        // Stops the test here if the output is too short, since the subtraction below would wrap
        // and substr would throw.
        ASSERT_GT(cut.output.size(), mark.size());
        EXPECT_EQ(cut.output.substr(cut.output.size() - mark.size()), mark);
        // The total named is the uncut output's size, three times the limit, not what was kept.
        EXPECT_NE(cut.output.find("of " + std::to_string(big.size())), std::string::npos);
        EXPECT_NE(cut.errors.find("the answer was cut"), std::string::npos);
        EXPECT_GT(cut.output.size(), IOKitServer::kMaxMessageSize / 4) << "as much as fits";
    }
}

} // namespace
