#include "SessionStore.h"

#include <Security/Authorization.h>
#include <System/FileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

// /proc/PID/stat into `text`: 0, or the errno of the open or the read.
int readStat(pid_t pid, std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const FileDescriptor stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) {
        return errno;
    }
    char buffer[4096];
    ssize_t length = 0;
    while ((length = ::read(stat.get(), buffer, sizeof(buffer))) < 0 && errno == EINTR) {
    }
    if (length < 0) {
        return errno;
    }
    text.assign(buffer, static_cast<std::size_t>(length));
    return 0;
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
    std::string text;
    const int error = readStat(session.creatorPid, text);
    if (error != 0) {
        return error == ENOENT || error == ESRCH;
    }
    const auto start = startIn(text);
    return !start || *start != session.creatorStart;
}

} // namespace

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
        if (creatorEnded(it->second)) {
            it = fSessions.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<unsigned long long> SessionStore::processStart(pid_t pid) {
    std::string text;
    if (readStat(pid, text) != 0) {
        return std::nullopt;
    }
    return startIn(text);
}

} // namespace Platform::Security
