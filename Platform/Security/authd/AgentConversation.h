#pragma once

// One dialog's conversation with whatever asks the user: the SecurityAgent process, or the
// scripted agent of tests and the demo.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform::Security {

struct DialogRequest {
    std::string requestingUser; // who created the authorization
    uid_t uid = 0;
    gid_t gid = 0;
    std::string application; // the program that created the authorization
    std::string program;     // what will run, or the program asking for the right
    bool runsTool = false;   // `program` runs as root once the right is granted
    std::string copy;        // where the copy of `program` lies that runs, when not itself
    std::string right;
    std::vector<std::string> display; // kDisplayVariables' values, empty when not set
};

struct DialogAnswer {
    bool canceled = true;
    bool unanswered = false; // the agent said nothing in the time allowed and was ended
    std::string name;
    std::string password;
    ~DialogAnswer();
};

class AgentConversation {
public:
    virtual ~AgentConversation() = default;
    // Shows the dialog; false when it cannot be shown.
    virtual bool show(const DialogRequest& request, int tries) = 0;
    // The user's next answer; canceled when the agent goes away.
    virtual DialogAnswer next() = 0;
    // The last answer was wrong; `triesLeft` remain.
    virtual void retry(int triesLeft) = 0;
    // The dialog has its outcome and goes.
    virtual void done() = 0;
};

} // namespace Platform::Security
