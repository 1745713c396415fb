#pragma once

// The authorization service: answers one request per connection, deciding every right by
// the user who created the authorization (never by the peer's effective user ID).

#include "AgentConversation.h"
#include "PasswordCheck.h"
#include "RequesterThrottle.h"
#include "RuleSet.h"
#include "SessionStore.h"

#include "Security/Internal/AuthMessage.h"

#include <Security/Authorization.h>

#include <functional>
#include <memory>
#include <sys/socket.h>

namespace Platform::Security {

class AuthService {
public:
    using AgentFactory = std::function<std::unique_ptr<AgentConversation>()>;

    AuthService(RuleSet rules, PasswordCheck passwords, AgentFactory agents,
                std::chrono::seconds coolingOff = RequesterThrottle::kDefaultCoolingOff)
        : fRules(std::move(rules)), fPasswords(std::move(passwords)), fAgents(std::move(agents)),
          fThrottle(coolingOff) {}

    // Reads one request from `connection`, answers it and returns.
    void serve(int connection);

    static constexpr int kTries = 3;

private:
    AuthMessage handle(const AuthMessage& request, const ucred& peer);
    AuthMessage create(const AuthMessage& request, const ucred& peer);
    AuthMessage copyRights(const AuthMessage& request, const ucred& peer);
    // Whether what the authorization has obtained counts for the peer: it is the creator or
    // was started below it.
    static bool holdsAuthorization(const Session& session, const ucred& peer);

    OSStatus decide(const std::string& right, AuthorizationFlags flags, Session& session,
                    const DialogRequest& dialog);
    OSStatus authenticate(const Rule& rule, Session& session, DialogRequest dialog);
    OSStatus converse(AgentConversation& agent, const Rule& rule, Session& session,
                      const DialogRequest& dialog);
    enum class Verdict { right, wrong, refused };
    Verdict check(const Session& session, const DialogAnswer& answer, bool& counted);
    bool coolingOff(const Session& session);
    bool isMember(const std::string& user, const std::string& group) const;

    RuleSet fRules;
    PasswordCheck fPasswords;
    AgentFactory fAgents;
    SessionStore fSessions;
    RequesterThrottle fThrottle;
};

} // namespace Platform::Security
