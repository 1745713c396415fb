#pragma once

// The SecurityAgent: started as the user who created the authorization (that user's uid,
// gid and groups), with an environment of its own (the request's display variables, the
// machine's locale, a private empty home), talking to `authd` over a private socket pair
// on its descriptor 3. Only an executable that neither group nor others may read or write
// is started: the kernel then keeps the user's tracers out from the agent's first
// instruction.

#include "AgentConversation.h"
#include "AgentHome.h"

#include <System/FileDescriptor.h>

namespace Platform::Security {

class AgentProcess final : public AgentConversation {
public:
    // `homes`: root's folder in which each dialog's private home is made.
    AgentProcess(std::string executable, std::string homes)
        : fExecutable(std::move(executable)), fHomes(std::move(homes)) {}
    ~AgentProcess() override;

    bool show(const DialogRequest& request, int tries) override;
    DialogAnswer next() override;
    void retry(int triesLeft) override;
    void done() override;

private:
    void finish();

    std::string fExecutable;
    std::string fHomes;
    AgentHome fHome;
    FileDescriptor fSocket;
    pid_t fPid = -1;
};

} // namespace Platform::Security
