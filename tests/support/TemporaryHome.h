#pragma once

// A fresh temporary tree for a test that touches the file system: HOME points at
// <tree>/home and PLATFORM_ROOT at <tree>/root for the fixture's lifetime, so the user's
// folders and every machine-wide folder land inside it. The old values come back and the
// whole tree is removed at the end.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

class TemporaryHome {
public:
    TemporaryHome() : fOldHome(Get("HOME")), fOldRoot(Get("PLATFORM_ROOT")), fTree(MakeTree()) {
        std::filesystem::create_directory(home());
        std::filesystem::create_directory(platformRoot());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("PLATFORM_ROOT", platformRoot().c_str(), 1);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    ~TemporaryHome() {
        Restore("HOME", fOldHome);
        Restore("PLATFORM_ROOT", fOldRoot);
        std::error_code ignored;
        MakeRemovable(fTree);
        std::filesystem::remove_all(fTree, ignored);
    }

    const std::filesystem::path& tree() const { return fTree; }
    std::filesystem::path home() const { return fTree / "home"; }
    std::filesystem::path platformRoot() const { return fTree / "root"; }
    // The folder that all users share, as the Folder Manager places it.
    std::filesystem::path sharedUserData() const { return platformRoot() / "home" / "Shared"; }

private:
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    static std::filesystem::path MakeTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return std::filesystem::canonical(pattern);
    }
    // A test may leave folders without rights; give them back so the tree can go.
    static void MakeRemovable(const std::filesystem::path& tree) {
        std::error_code ignored;
        std::filesystem::permissions(tree, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        for (auto it = std::filesystem::recursive_directory_iterator(
                 tree, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
    }

    std::optional<std::string> fOldHome;
    std::optional<std::string> fOldRoot;
    std::filesystem::path fTree;
};

} // namespace TestSupport
