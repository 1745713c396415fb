#pragma once

// The SecurityAgent: started as the user who created the authorization (that user's uid,
// gid and groups), with no environment but the display variables of the request, talking
// to `authd` over a private socket pair on its descriptor 3.

#include "AgentConversation.h"

#include <System/FileDescriptor.h>

namespace Platform::Security {

class AgentProcess final : public AgentConversation {
public:
    explicit AgentProcess(std::string executable) : fExecutable(std::move(executable)) {}
    ~AgentProcess() override;

    bool show(const DialogRequest& request, int tries) override;
    DialogAnswer next() override;
    void retry(int triesLeft) override;
    void done() override;

private:
    void finish();

    std::string fExecutable;
    FileDescriptor fSocket;
    pid_t fPid = -1;
};

} // namespace Platform::Security
