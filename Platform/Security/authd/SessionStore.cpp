#include "SessionStore.h"

#include <Security/Authorization.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/random.h>

namespace Platform::Security {

std::string SessionStore::create(Session session) {
    std::string token(kAuthorizationExternalFormLength, '\0');
    if (::getrandom(token.data(), token.size(), 0) != static_cast<ssize_t>(token.size())) {
        return {};
    }
    std::lock_guard guard(fLock);
    forgetEnded();
    fSessions.emplace(token, std::move(session));
    return token;
}

std::optional<Session> SessionStore::find(const std::string& token) {
    std::lock_guard guard(fLock);
    forgetEnded();
    const auto found = fSessions.find(token);
    if (found == fSessions.end()) {
        return std::nullopt;
    }
    return found->second;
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
    return fSessions.erase(token) > 0;
}

void SessionStore::forgetEnded() {
    for (auto it = fSessions.begin(); it != fSessions.end();) {
        const auto start = processStart(it->second.creatorPid);
        if (!start || *start != it->second.creatorStart) {
            it = fSessions.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<unsigned long long> SessionStore::processStart(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) {
        return std::nullopt;
    }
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

} // namespace Platform::Security
