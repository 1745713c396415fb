#pragma once

// The home an agent gets: a new, empty folder of root's that nobody else can write, so
// that no file of the user's (Qt's logging rules, fontconfig's and input methods'
// settings, anything below ~/.config) is read by the process that holds the password.
// Removed when it goes.

#include <System/ErrorOr.h>

#include <string>

namespace Platform::Security {

class AgentHome {
public:
    AgentHome() = default;
    // Makes the folder in `parent` (which must be root's).
    static ErrorOr<AgentHome> make(const std::string& parent);
    ~AgentHome();
    AgentHome(AgentHome&& other) noexcept;
    AgentHome& operator=(AgentHome&& other) noexcept;
    AgentHome(const AgentHome&) = delete;
    AgentHome& operator=(const AgentHome&) = delete;

    const std::string& path() const { return fPath; }
    explicit operator bool() const { return !fPath.empty(); }

private:
    explicit AgentHome(std::string path) : fPath(std::move(path)) {}
    void remove();

    std::string fPath;
};

} // namespace Platform::Security
