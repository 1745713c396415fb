#include "SessionStore.h"
#include "ProcFile.h"

#include <Security/Authorization.h>
#include <cerrno>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform::Security {

namespace {

// The stat line of the process's main thread. The main thread's own line (below task/)
// has the process's state and start time, and costs the same however many threads the
// process has; /proc/PID/stat adds up every thread's times.
ErrorOr<std::string> readStat(pid_t pid) {
    return readProcFile(pid, "task/" + std::to_string(pid) + "/stat");
}

// The start time in a stat line (field 22), nullopt for a zombie or a line that does not
// parse.
std::optional<unsigned long long> startIn(const std::string& text) {
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") {
        return std::nullopt;
    }
    std::string skipped;
    for (int field = 4; field < 22; ++field) {
        fields >> skipped;
    }
    unsigned long long start = 0;
    if (!(fields >> start)) {
        return std::nullopt;
    }
    return start;
}

// Only the kernel's own word ends a session: no such process, a zombie, or another
// process under the same ID. A look that fails for want of a descriptor or of memory (a
// user holding every descriptor of authd) says nothing about the creator, and would
// otherwise wipe every authorization at once.
bool creatorEnded(const Session& session) {
    const auto text = readStat(session.creatorPid);
    if (text.isError()) {
        return text.error().code() == ENOENT || text.error().code() == ESRCH;
    }
    const auto start = startIn(*text);
    return !start || *start != session.creatorStart;
}

} // namespace

SessionStore::Created SessionStore::create(Session session) {
    std::string token(kAuthorizationExternalFormLength, '\0');
    if (::getrandom(token.data(), token.size(), 0) != static_cast<ssize_t>(token.size())) {
        return {};
    }
    const uid_t user = session.uid;
    bool full = false;
    {
        std::lock_guard guard(fLock);
        full = holdsTheMost(user);
    }
    if (full) {
        forgetEndedOf(user);
    }
    std::lock_guard guard(fLock);
    if (holdsTheMost(user)) {
        return {{}, true};
    }
    fSessions.emplace(token, std::move(session));
    fTokensOf[user].insert(token);
    return {token, false};
}

std::optional<Session> SessionStore::find(const std::string& token) {
    std::optional<Session> found;
    {
        std::lock_guard guard(fLock);
        const auto it = fSessions.find(token);
        if (it == fSessions.end()) {
            return std::nullopt;
        }
        found = it->second;
    }
    // Looked at without the lock: a creator with many threads is slow to read, and
    // nobody else's request waits for it.
    if (creatorEnded(*found)) {
        std::lock_guard guard(fLock);
        erase(token);
        return std::nullopt;
    }
    return found;
}

void SessionStore::update(const std::string& token, const Session& session) {
    std::lock_guard guard(fLock);
    const auto found = fSessions.find(token);
    if (found != fSessions.end()) {
        found->second = session;
    }
}

bool SessionStore::destroy(const std::string& token) {
    std::lock_guard guard(fLock);
    if (fSessions.count(token) == 0) {
        return false;
    }
    erase(token);
    return true;
}

bool SessionStore::holdsTheMost(uid_t user) const {
    if (user == 0) {
        return false;
    }
    const auto held = fTokensOf.find(user);
    return held != fTokensOf.end() && held->second.size() >= kMaxPerUser;
}

void SessionStore::forgetEndedOf(uid_t user) {
    std::vector<std::pair<std::string, Session>> held;
    {
        std::lock_guard guard(fLock);
        const auto tokens = fTokensOf.find(user);
        if (tokens == fTokensOf.end()) {
            return;
        }
        for (const std::string& token : tokens->second) {
            held.emplace_back(token, fSessions.at(token));
        }
    }
    std::vector<std::string> ended;
    for (const auto& [token, session] : held) {
        if (creatorEnded(session)) {
            ended.push_back(token);
        }
    }
    std::lock_guard guard(fLock);
    for (const std::string& token : ended) {
        erase(token);
    }
}

void SessionStore::erase(const std::string& token) {
    const auto found = fSessions.find(token);
    if (found == fSessions.end()) {
        return;
    }
    const auto tokens = fTokensOf.find(found->second.uid);
    if (tokens != fTokensOf.end()) {
        tokens->second.erase(token);
        if (tokens->second.empty()) {
            fTokensOf.erase(tokens);
        }
    }
    fSessions.erase(found);
}

std::optional<unsigned long long> SessionStore::processStart(pid_t pid) {
    const auto text = readStat(pid);
    if (text.isError()) {
        return std::nullopt;
    }
    return startIn(*text);
}

} // namespace Platform::Security
