#pragma once

// The SecurityAgent: started as the user who created the authorization (that user's uid,
// gid and groups), with no environment but the display variables of the request, talking
// to `authd` over a private socket pair on its descriptor 3. An agent that gives no answer
// within its patience (one that its user stopped, say) is killed and the dialog refused,
// so that no dialog holds a thread and descriptors of authd for ever.

#include "AgentConversation.h"

#include <System/FileDescriptor.h>

#include <chrono>

namespace Platform::Security {

class AgentProcess final : public AgentConversation {
public:
    static constexpr std::chrono::seconds kDefaultPatience{120};

    explicit AgentProcess(std::string executable,
                          std::chrono::milliseconds patience = kDefaultPatience)
        : fExecutable(std::move(executable)), fPatience(patience) {}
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
    std::chrono::milliseconds fPatience;
    FileDescriptor fSocket;
    pid_t fPid = -1;
};

} // namespace Platform::Security
