#pragma once

// The SecurityAgent: started as the user who created the authorization (that user's uid,
// gid and groups), with an environment of its own (the request's display variables, the
// machine's locale, a private empty home), talking to `authd` over a private socket pair
// on its descriptor 3. Only an executable that neither group nor others may read or write
// is started: the kernel then keeps the user's tracers out from the agent's first
// instruction. An agent that gives no answer within its patience (one that its user
// stopped, say) is killed and the dialog refused, so that no dialog holds a thread and
// descriptors of authd for ever.

#include "AgentConversation.h"
#include "AgentHome.h"

#include <System/FileDescriptor.h>

#include <chrono>

namespace Platform::Security {

class AgentProcess final : public AgentConversation {
public:
    static constexpr std::chrono::seconds kDefaultPatience{120};

    // `homes`: root's folder in which each dialog's private home is made.
    AgentProcess(std::string executable, std::string homes,
                 std::chrono::milliseconds patience = kDefaultPatience)
        : fExecutable(std::move(executable)), fHomes(std::move(homes)), fPatience(patience) {}
    ~AgentProcess() override;

    bool show(const DialogRequest& request, int tries) override;
    DialogAnswer next() override;
    void retry(int triesLeft) override;
    void done() override;

private:
    bool answerArrives();
    void finish();
    void end();

    std::string fExecutable;
    std::string fHomes;
    AgentHome fHome;
    std::chrono::milliseconds fPatience;
    FileDescriptor fSocket;
    pid_t fPid = -1;
};

} // namespace Platform::Security
