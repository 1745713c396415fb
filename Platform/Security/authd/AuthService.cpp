#include "AuthService.h"
#include "ProcessLineage.h"

#include "Security/Internal/AuthProtocol.h"

#include <Security/Authorization.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

// The link is read through /proc, so the result is empty when the process has gone or its link may
// not be read. readlink adds no terminator, hence the string is built from the returned length.
std::string executableOf(pid_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The returned entry's pointers lead into `buffer`, so the caller must keep that buffer alive and
// unchanged while it uses them. An unknown name and a failed lookup both give nullopt.
std::optional<passwd> userEntry(const std::string& name, std::vector<char>& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    buffer.resize(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return entry;
}

// Falls back to the decimal ID, so a user without a passwd entry, 1234 say, is still named "1234"
// in logs and dialogs. The name is copied into the result before the local buffer it points into
// goes.
std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(uid);
    }
    return entry.pw_name;
}

// The status travels as the message's code, so a reply without fields still tells the client the
// outcome.
AuthMessage reply(OSStatus status, std::vector<std::string> fields = {}) {
    return AuthMessage{status, std::move(fields)};
}

// The request's flags, read as a clients' decimal number (as strtoul reads one).
ErrorOr<AuthorizationFlags> flagsIn(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long flags = std::strtoul(text.c_str(), &end, 10);
    // Text without leading digits and a number too big for unsigned long are errors; text after
    // the digits is ignored, so "3x" reads as 3.
    if (end == text.c_str() || errno == ERANGE) {
        return Error::fromCode(EINVAL, "flags");
    }
    return static_cast<AuthorizationFlags>(flags);
}

} // namespace

void AuthService::serve(int connection, const PeerProcess& peer) {
    // The request comes at once; a client that sends nothing does not keep a thread.
    const timeval patience{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    // A failed receive, the ten seconds running out included, ends the connection without a reply.
    auto request = AuthMessage::receive(connection);
    if (request.isError()) {
        return;
    }
    // A client that is gone before its reply has nobody to tell.
    (void)handle(*request, peer).send(connection);
    // Wiped only after the reply is sent, because handle reads its fields by reference. They can
    // hold the token, by which a session is found.
    request->wipe();
}

AuthMessage AuthService::handle(const AuthMessage& request, const PeerProcess& peer) {
    // Whoever holds the socket now is not the process the kernel names: that one has
    // ended, and its ID may name another process by now.
    if (!peer.start()) {
        // Gone before it was accepted, or not to be looked at then (no descriptor left).
        std::fprintf(stderr,
                     "authd: the process of pid %d could not be tied to its "
                     "connection: refused\n",
                     static_cast<int>(peer.pid()));
        return reply(errAuthorizationInternal);
    }
    // Asked before the request is looked at, since what follows reads the peer's executable and
    // ancestry by process ID.
    if (!peer.stillConnected()) {
        std::fprintf(stderr,
                     "authd: a request on the connection of pid %d, which has ended since it "
                     "connected: refused\n",
                     static_cast<int>(peer.pid()));
        return reply(errAuthorizationDenied);
    }
    if (request.code == kRequestCreate) {
        return create(peer);
    }
    // Every request but create names its session in field 0, so the length is checked once here,
    // and the code below may read that field without looking.
    if (request.fields.empty() || request.fields[0].size() != kAuthorizationExternalFormLength) {
        return reply(errAuthorizationInvalidRef);
    }
    const std::string& token = request.fields[0];
    switch (request.code) {
    case kRequestValidate:
        return reply(fSessions.find(token) ? errAuthorizationSuccess : errAuthorizationInvalidRef);
    case kRequestDestroy:
        return destroy(token, peer);
    case kRequestCopyRights:
        return copyRights(request, peer);
    default:
        return reply(errAuthorizationInternal);
    }
}

AuthMessage AuthService::create(const PeerProcess& peer) {
    const ucred& credentials = peer.credentials();
    Session session;
    session.creatorPid = credentials.pid;
    // The dereference relies on handle having refused peers without a start time. Process ID and
    // start time together identify the creator, as an ID alone can be used again;
    // holdsAuthorization passes both on.
    session.creatorStart = *peer.start();
    // The peer's effective IDs: a set-user-ID creator acts with its owner's rights.
    session.uid = credentials.uid;
    session.gid = credentials.gid;
    session.user = userName(credentials.uid);
    session.application = executableOf(credentials.pid);
    // Kept for the log line below, since `session` is moved into the store.
    const std::string user = session.user;
    const SessionStore::Created created = fSessions.create(std::move(session));
    if (created.full) {
        std::fprintf(stderr, "authd: %s holds %zu authorizations already: no more\n", user.c_str(),
                     SessionStore::kMaxPerUser);
        return reply(errAuthorizationDenied);
    }
    // An empty token without `full` means the store could not make one, which is reported as an
    // internal error rather than a refusal.
    if (created.token.empty()) {
        return reply(errAuthorizationInternal);
    }
    return reply(errAuthorizationSuccess, {created.token});
}

AuthMessage AuthService::destroy(const std::string& token, const PeerProcess& peer) {
    const auto session = fSessions.find(token);
    if (!session) {
        return reply(errAuthorizationInvalidRef);
    }
    if (!mayUse(*session, peer, "destroy")) {
        return reply(errAuthorizationDenied);
    }
    // The session can go between find and here, for example through another request with the same
    // token; this one then gets the invalid reference.
    return reply(fSessions.destroy(token) ? errAuthorizationSuccess : errAuthorizationInvalidRef);
}

// `what` is only the verb for the log line. Passing this check lets a peer act on the session, but
// not profit from what it has obtained; holdsAuthorization settles that.
bool AuthService::mayUse(const Session& session, const PeerProcess& peer, const char* what) {
    const uid_t uid = peer.credentials().uid;
    if (uid == 0 || uid == session.uid) {
        return true;
    }
    std::fprintf(stderr, "authd: %s (pid %d) may not %s an authorization of %s: refused\n",
                 userName(uid).c_str(), static_cast<int>(peer.pid()), what, session.user.c_str());
    return false;
}

AuthMessage AuthService::copyRights(const AuthMessage& request, const PeerProcess& peer) {
    // Fields are the token, the flags, the tool, then the display variables, and after them the
    // rights. With three display variables, for instance, the first right would be field 6.
    constexpr std::size_t kFirstRight = 3 + kDisplayVariableCount;
    if (request.fields.size() < kFirstRight) {
        return reply(errAuthorizationInvalidSet);
    }
    const std::string& token = request.fields[0];
    auto session = fSessions.find(token);
    if (!session) {
        return reply(errAuthorizationInvalidRef);
    }
    if (!mayUse(*session, peer, "use")) {
        return reply(errAuthorizationDenied);
    }
    const auto parsedFlags = flagsIn(request.fields[1]);
    if (parsedFlags.isError()) {
        return reply(errAuthorizationInvalidFlags);
    }
    const AuthorizationFlags flags = *parsedFlags;
    const pid_t pid = peer.pid();
    const bool rootPeer = peer.credentials().uid == 0;
    DialogRequest dialog;
    dialog.requestingUser = session->user;
    dialog.uid = session->uid;
    dialog.gid = session->gid;
    dialog.application = session->application;
    // Only the trampoline (root) names the tool it will run; anyone else is named by what
    // it is.
    dialog.runsTool = rootPeer && !request.fields[2].empty();
    dialog.program = dialog.runsTool ? request.fields[2] : executableOf(pid);
    if (const std::size_t end = dialog.program.find('\0');
        dialog.runsTool && end != std::string::npos) {
        // A tool field may carry a second part after a NUL: "/usr/bin/tool", NUL, "abc" gives end
        // = 13, copy "abc" and program "/usr/bin/tool". The copy must be taken before resize cuts
        // the tail off.
        dialog.copy = dialog.program.substr(end + 1);
        dialog.program.resize(end);
    }
    dialog.display.assign(request.fields.begin() + 3, request.fields.begin() + kFirstRight);
    const Requester requester{peer.user(), userName(peer.user())};

    // Another process that presents the token, whatever way it came by it, has none of what
    // the authorization obtained: it authenticates anew, for this request alone, and the
    // dialog names it (or, for the trampoline, the program that started it), not the
    // authorization's creator.
    const bool holder = holdsAuthorization(*session, peer);
    // A copy, so clearing it leaves the stored session's grants alone. What a stranger obtains
    // here ends with this call, because only a holder's session is written back.
    Session stranger = *session;
    if (!holder) {
        stranger.granted.clear();
        stranger.sharedAuthentication.reset();
        stranger.authenticatedUser.clear();
        // If the parent cannot be found, the trampoline's own executable is named instead.
        dialog.application = executableOf(dialog.runsTool ? parentOf(pid).valueOr(pid) : pid);
    }
    Session& acting = holder ? *session : stranger;

    std::vector<std::string> granted;
    OSStatus failure = errAuthorizationSuccess;
    // Rights are decided in the order sent, and each sees what earlier ones added to `acting`, so
    // one shared authentication can serve several rights of a request. A request without rights
    // succeeds with an empty list.
    for (std::size_t i = kFirstRight; i < request.fields.size(); ++i) {
        const std::string& right = request.fields[i];
        dialog.right = right;
        const OSStatus status = decide(right, flags, acting, dialog, requester);
        std::fprintf(stderr, "authd: %s %s for %s (pid %d)\n",
                     status == errAuthorizationSuccess ? "granted" : "refused", right.c_str(),
                     session->user.c_str(), static_cast<int>(pid));
        if (status == errAuthorizationSuccess) {
            granted.push_back(right);
        } else if ((flags & kAuthorizationFlagPartialRights) == 0) {
            // Without the partial flag, the first refusal decides the whole reply: if A is
            // refused, B is not even considered. With it, A is left out and the reply succeeds
            // with B alone, or with nothing if B is refused too.
            failure = status;
            break;
        }
    }
    // Done before the failure is reported, so rights obtained ahead of a refused one stay with the
    // session and need no second dialog.
    if (holder) {
        fSessions.update(token, *session);
    }
    if (failure != errAuthorizationSuccess) {
        return reply(failure);
    }
    return reply(errAuthorizationSuccess, granted);
}

bool AuthService::holdsAuthorization(const Session& session, const PeerProcess& peer) {
    // Still the same process after the walk: its ID named it all along.
    return descendsFrom(peer.pid(), session.creatorPid, session.creatorStart) &&
           peer.stillConnected();
}

// The steps run from cheapest to most intrusive, and their order sets the outcome: an unknown
// right or a deny rule refuses even root's session, while an allow rule needs neither flags nor
// authentication.
OSStatus AuthService::decide(const std::string& right, AuthorizationFlags flags, Session& session,
                             const DialogRequest& dialog, const Requester& requester) {
    const auto rule = fRules.find(right);
    if (!rule || rule->kind == Rule::Kind::deny) {
        return errAuthorizationDenied;
    }
    if (rule->kind == Rule::Kind::allow || session.uid == 0) {
        return errAuthorizationSuccess;
    }
    const auto now = Clock::now();
    const auto within = [&](Clock::time_point when) {
        // Strictly less: with a timeout of 300, a grant 299 seconds old counts and one of exactly
        // 300 does not. A timeout of 0 makes nothing count, so each request authenticates again.
        return now - when < std::chrono::seconds(rule->timeout);
    };
    const auto earlier = session.granted.find(right);
    if (earlier != session.granted.end() && within(earlier->second)) {
        return errAuthorizationSuccess;
    }
    // Membership is looked up again because the shared authentication may have been made for a
    // rule with a different group.
    if (rule->shared && session.sharedAuthentication && within(*session.sharedAuthentication) &&
        isMember(session.authenticatedUser, rule->group)) {
        session.granted[right] = now;
        return errAuthorizationSuccess;
    }
    if ((flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize)) == 0) {
        return errAuthorizationDenied;
    }
    if ((flags & kAuthorizationFlagInteractionAllowed) == 0) {
        return errAuthorizationInteractionNotAllowed;
    }
    // No graphical session to show the dialog in.
    if (dialog.display.size() < 3 || (dialog.display[0].empty() && dialog.display[2].empty())) {
        return errAuthorizationInteractionNotAllowed;
    }
    const OSStatus status = authenticate(*rule, session, dialog, requester);
    if (status == errAuthorizationSuccess) {
        // The clock is read again, as the dialog may have been up for minutes since `now` was
        // taken; the timeout runs from the grant.
        session.granted[right] = Clock::now();
    }
    return status;
}

OSStatus AuthService::authenticate(const Rule& rule, Session& session, DialogRequest dialog,
                                   const Requester& requester) {
    // Comes before the agent is made, so a requester who is cooling off costs no process.
    if (coolingOff(requester)) {
        return errAuthorizationDenied;
    }
    std::unique_ptr<AgentConversation> agent = fAgents();
    if (!agent || !agent->show(dialog, kTries)) {
        return errAuthorizationInternal;
    }
    const OSStatus status = converse(*agent, rule, session, dialog, requester);
    // Ends the agent whatever converse returned, including after an unanswered dialog.
    agent->done();
    // Only a full success reaches the throttle; a cancelled dialog, or a right password from
    // someone outside the group, does not.
    if (status == errAuthorizationSuccess) {
        fThrottle.succeeded(requester.uid);
    }
    return status;
}

OSStatus AuthService::converse(AgentConversation& agent, const Rule& rule, Session& session,
                               const DialogRequest& dialog, const Requester& requester) {
    // Lives as long as the dialog, so that check counts the dialog once however many tries fail in
    // it.
    bool counted = false;
    for (int tries = kTries; tries > 0;) {
        DialogAnswer answer = agent.next();
        // Tested before `canceled`, which AgentProcess::next leaves untouched when it reports an
        // unanswered dialog.
        if (answer.unanswered) {
            std::fprintf(stderr, "authd: the dialog for %s went unanswered and was ended\n",
                         dialog.requestingUser.c_str());
            return errAuthorizationDenied;
        }
        if (answer.canceled) {
            return errAuthorizationCanceled;
        }
        const Verdict verdict = check(requester, answer, counted);
        if (verdict == Verdict::refused) {
            return errAuthorizationDenied;
        }
        if (verdict == Verdict::right) {
            // The password was right but the user is not entitled, so the dialog ends without
            // using up the remaining tries.
            if (!isMember(answer.name, rule.group)) {
                return errAuthorizationDenied;
            }
            // Only a shared rule leaves its time and user in the session, where decide finds them
            // for other rights. An unshared one serves its own right alone.
            if (rule.shared) {
                session.sharedAuthentication = Clock::now();
                session.authenticatedUser = answer.name;
            }
            return errAuthorizationSuccess;
        }
        // With kTries at 3, the first wrong answer sends retry(2), the second retry(1), and the
        // third leaves 0, so nothing is sent and the loop ends in a denial.
        if (--tries > 0) {
            // Not the typed name: it may be a password typed into the wrong field.
            std::fprintf(stderr, "authd: a wrong name or password in the dialog for %s, %d left\n",
                         dialog.requestingUser.c_str(), tries);
            agent.retry(tries);
        }
    }
    return errAuthorizationDenied;
}

AuthService::Verdict AuthService::check(const Requester& requester, const DialogAnswer& answer,
                                        bool& counted) {
    // In the requester's turn: a cooling-off that began while this dialog was up (another
    // dialog of theirs failing) ends it before it can guess again.
    const auto turn = fThrottle.turn(requester.uid);
    // `turn` lasts to the end of the function, so it covers this question, the password check and
    // the counting of a failure.
    if (fThrottle.refusedFor(requester.uid).count() > 0) {
        std::fprintf(stderr, "authd: the dialog for %s ends, cooling off after failed dialogs\n",
                     requester.name.c_str());
        return Verdict::refused;
    }
    if (fPasswords.check(answer.name, answer.password)) {
        return Verdict::right;
    }
    // Counted at the first wrong answer, not at the dialog's end, so cancelling afterwards does
    // not undo it. Three wrong answers in one dialog still make one failed dialog.
    if (!counted) {
        counted = true;
        // True when this failure starts the cooling-off. The answer is still reported as wrong;
        // the next check of this requester is the one that refuses.
        if (fThrottle.failed(requester.uid)) {
            std::fprintf(stderr,
                         "authd: %zu failed dialogs for %s within %lld s: their dialogs are "
                         "refused for %lld s\n",
                         RequesterThrottle::kFailedDialogs, requester.name.c_str(),
                         static_cast<long long>(RequesterThrottle::kFailureWindow.count()),
                         static_cast<long long>(fThrottle.coolingOff().count()));
        }
    }
    return Verdict::wrong;
}

bool AuthService::coolingOff(const Requester& requester) {
    const auto left = fThrottle.refusedFor(requester.uid);
    if (left.count() == 0) {
        return false;
    }
    std::fprintf(stderr,
                 "authd: no dialog for %s, cooling off after failed dialogs (%lld s left)\n",
                 requester.name.c_str(), static_cast<long long>(left.count()));
    return true;
}

// Asks the system's user and group databases on each call, so a change in membership takes effect
// without a restart. An unknown user or group counts as no member.
bool AuthService::isMember(const std::string& user, const std::string& group) const {
    std::vector<char> buffer;
    const auto entry = userEntry(user, buffer);
    if (!entry) {
        return false;
    }
    std::vector<char> groupBuffer(16384);
    // The keyword `struct` is needed because the parameter `group` hides the type of that name.
    struct group found {};
    struct group* result = nullptr;
    if (::getgrnam_r(group.c_str(), &found, groupBuffer.data(), groupBuffer.size(), &result) != 0 ||
        result == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the array is too small, the call fails and sets `count` to the number needed: for a
    // user in 70 groups the first call fails at 64, and the second fits. Passing pw_gid puts the
    // primary group in the list, so membership through it counts too.
    while (::getgrouplist(user.c_str(), entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    // Cuts the unused entries, which are zero and would otherwise match group ID 0 in the search
    // below.
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), found.gr_gid) != groups.end();
}

} // namespace Platform::Security
