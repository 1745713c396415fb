/*
 * Makes a uniquely named directory under a given parent and removes it when the object that owns
 * it goes away. The path doubles as the mark of ownership: a move empties the source's path, so
 * one object alone removes the directory.
 */
#include "AgentHome.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform::Security {

ErrorOr<AgentHome> AgentHome::make(const std::string& parent) {
    std::string pattern = parent + "/agent-home-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return Error::fromErrno("mkdtemp " + pattern);
    }
    AgentHome home{std::string(name.data())};
    // Readable and searchable, as a home is, but nobody but root may put anything in it.
    if (::chmod(home.fPath.c_str(), 0555) != 0) {
        // `home` already owns the directory, so this return removes it.
        return Error::fromErrno("chmod " + home.fPath);
    }
    return home;
}

AgentHome::~AgentHome() {
    remove();
}

AgentHome::AgentHome(AgentHome&& other) noexcept : fPath(std::exchange(other.fPath, {})) {}

AgentHome& AgentHome::operator=(AgentHome&& other) noexcept {
    if (this != &other) {
        remove();
        fPath = std::exchange(other.fPath, {});
    }
    return *this;
}

void AgentHome::remove() {
    if (!fPath.empty()) {
        ::rmdir(fPath.c_str());
        fPath.clear();
    }
}

} // namespace Platform::Security
