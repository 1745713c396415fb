#pragma once

// The authorization service: answers one request per connection, deciding every right by
// the user who created the authorization (never by the peer's effective user ID).

#include "AgentConversation.h"
#include "PasswordCheck.h"
#include "PeerProcess.h"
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

    // The throttle's failures and cooling-off on `clock`, which must outlive the service.
    AuthService(RuleSet rules, PasswordCheck passwords, AgentFactory agents,
                std::chrono::seconds coolingOff = RequesterThrottle::kDefaultCoolingOff,
                const MonotonicClock& clock = MonotonicClock::steady())
        : fRules(std::move(rules)), fPasswords(std::move(passwords)), fAgents(std::move(agents)),
          fThrottle(coolingOff, clock) {}

    // Reads one request from `connection`, whose peer is `peer`, answers it and returns.
    void serve(int connection, const PeerProcess& peer);

    static constexpr int kTries = 3;

private:
    // Who asks for a dialog: the peer's user, whose failures count against it (not against
    // the authorization's creator, whom another user's failures must not lock out).
    struct Requester {
        uid_t uid = 0;
        std::string name;
    };

    AuthMessage handle(const AuthMessage& request, const PeerProcess& peer);
    AuthMessage create(const PeerProcess& peer);
    AuthMessage destroy(const std::string& token, const PeerProcess& peer);
    AuthMessage copyRights(const AuthMessage& request, const PeerProcess& peer);
    // Whether the peer may act on the session at all: root, or the creator's user.
    static bool mayUse(const Session& session, const PeerProcess& peer, const char* what);
    // Whether what the authorization has obtained counts for the peer: it is the creator or
    // was started below it.
    static bool holdsAuthorization(const Session& session, const PeerProcess& peer);

    OSStatus decide(const std::string& right, AuthorizationFlags flags, Session& session,
                    const DialogRequest& dialog, const Requester& requester);
    OSStatus authenticate(const Rule& rule, Session& session, DialogRequest dialog,
                          const Requester& requester);
    OSStatus converse(AgentConversation& agent, const Rule& rule, Session& session,
                      const DialogRequest& dialog, const Requester& requester);
    enum class Verdict { right, wrong, refused };
    Verdict check(const Requester& requester, const DialogAnswer& answer, bool& counted);
    bool coolingOff(const Requester& requester);
    bool isMember(const std::string& user, const std::string& group) const;

    RuleSet fRules;
    PasswordCheck fPasswords;
    AgentFactory fAgents;
    SessionStore fSessions;
    RequesterThrottle fThrottle;
};

} // namespace Platform::Security
