#pragma once

// An agent that answers from a file instead of asking anyone: for tests and the demo, and
// only ever named on `authd`'s command line. Each line is one answer, used in order:
//
//     cancel
//     submit NAME PASSWORD
//     wait FIFO
//
// "wait" is no answer: the dialog stays shown until a writer has opened FIFO and closed it
// again, so that a test can act while the dialog is shown (its open returns once the
// dialog is up). When the lines run out the dialog is canceled. Every dialog shown is written to
// standard error as "authd: dialog for USER: RIGHT (PROGRAM)".

#include "AgentConversation.h"

namespace Platform::Security {

class ScriptedAgent final : public AgentConversation {
public:
    explicit ScriptedAgent(std::string script) : fScript(std::move(script)) {}

    bool show(const DialogRequest& request, int tries) override;
    DialogAnswer next() override;
    void retry(int) override {}
    void done() override {}

private:
    std::string fScript;
    std::vector<std::string> fLines;
    std::size_t fNext = 0;
};

} // namespace Platform::Security
