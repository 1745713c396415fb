#pragma once

// A private world for tests of Authorization Services, made by root and gone with the test:
//
//   - this process enters a private mount namespace, and a private tmpfs folder holds
//     everything below; a copy of /etc is bound over /etc, with two test users added: an
//     administrator (member of the test-only administrators' group "veltoadm") and an
//     ordinary user, with passwords;
//   - a root-owned set-user-ID copy of the trampoline's testing twin
//     (`authtrampoline-testing`, the installed one is not used), which speaks to the
//     service whose socket lies beside it, the world's, and reads the trusted tools' rules
//     from /etc/authd-testing/trusted-tools, in the private /etc: trustTool() adds one,
//     trustToolsIn() puts an installed folder of rules in their place;
//   - a PAM service file of its own (pam_unix against the private /etc/shadow, a 1 ms fail
//     delay), read through pam_start_confdir;
//   - a rules file whose administrators' group is "veltoadm", plus the test rights
//     "test.allow" (allow), "test.deny" (deny), "test.unshared" (an administrator, not
//     shared, for this request only) and "test.brief" (an administrator, shared, 1 s);
//   - a private `authd` on a private socket with the scripted agent (answers from
//     setAgentAnswers()); startAuthd() can start it again with other options, for
//     instance with the real SecurityAgent.
//
//     if (auto why = TestSupport::AuthorizationWorld::whyUnavailable(); !why.empty())
//         GTEST_SKIP() << why;
//     TestSupport::AuthorizationWorld world;
//     world.setAgentAnswers("submit " + world.admin().name + " " + world.admin().password);
//     int status = world.runAs(world.user(), [] { ...client calls...; return 0; });
//
// Clients run as the test users (runAs: a forked child that drops to that user; or
// setprivArguments() in front of a program's argv), with clientEnvironment() set:
// AUTHD_SOCKET (the private socket), AUTHD_TRAMPOLINE (the private set-user-ID copy) and
// a DISPLAY, since the service asks the agent only for a graphical session.
//
// Programs are found below $VELTO_BUILD_DIR (ctest sets it for every test). A test that
// includes this links libcrypt (the passwords' hashes), e.g. with find_library(… crypt).

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "UniqueIds.h"

namespace TestSupport {

struct TestUser {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::string password;
};

class AuthorizationWorld {
public:
    static constexpr const char* kAdministratorsGroup = "veltoadm";
    static constexpr gid_t kAdministratorsGid = 64100;

    // Empty when a world can be made here; otherwise why not (skip the test with it).
    static std::string whyUnavailable() {
        if (::geteuid() != 0) {
            return "needs root (private users, a set-user-ID trampoline and a root service)";
        }
        if (!std::filesystem::exists(buildPath("Platform/Security/authd/authd"))) {
            return "authd is not built";
        }
        return {};
    }

    AuthorizationWorld() {
        enterPrivateNamespace();
        addUsers();
        fTrampoline =
            installProgram(buildPath("Platform/Security/authtrampoline/authtrampoline-testing"),
                           "authtrampoline", 04755);
        std::filesystem::create_directories(kTrustedTools);
        writePamService();
        writeRules();
        setAgentAnswers("cancel");
        startAuthd();
    }

    ~AuthorizationWorld() {
        stopAuthd();
        if (fOldNamespace >= 0) {
            // Leaving the namespace drops every mount made in it.
            ::setns(fOldNamespace, CLONE_NEWNS);
            ::close(fOldNamespace);
        }
        if (!fMountPoint.empty()) {
            ::rmdir(fMountPoint.c_str());
        }
    }

    AuthorizationWorld(const AuthorizationWorld&) = delete;
    AuthorizationWorld& operator=(const AuthorizationWorld&) = delete;

    static std::string buildPath(const std::string& relative) {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        return std::string(build != nullptr ? build : ".") + "/" + relative;
    }

    const TestUser& admin() const { return fAdmin; }
    const TestUser& user() const { return fUser; }
    // The private folder (tmpfs, root-owned, 0755).
    const std::string& folder() const { return fFolder; }
    // Beside the trampoline: the tests' trampoline speaks to no other.
    std::string socketPath() const { return fFolder + "/authd.socket"; }
    const std::string& trampolinePath() const { return fTrampoline; }
    std::string rulesPath() const { return fFolder + "/rules.plist"; }
    std::string pamFolder() const { return fFolder + "/pam"; }
    std::string agentScriptPath() const { return fFolder + "/agent-answers"; }

    // The scripted agent's answers, one a line: "cancel" or "submit NAME PASSWORD". Every
    // dialog reads them from the first line.
    void setAgentAnswers(const std::string& lines) const {
        writeFile(agentScriptPath(), lines + "\n", 0644);
    }
    void answerWithAdministrator() const {
        setAgentAnswers("submit " + fAdmin.name + " " + fAdmin.password);
    }

    // (Re)starts authd with the scripted agent and the world's socket, rules and PAM
    // service, plus `extra` options (for instance {"--agent", PATH}, which replaces the
    // scripted agent). `beforeExec` runs in authd's process just before it is executed
    // (to give it resource limits, say).
    void startAuthd(const std::vector<std::string>& extra = {},
                    const std::function<void()>& beforeExec = {}) {
        stopAuthd();
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> argv{buildPath("Platform/Security/authd/authd"),
                                      "--socket",
                                      socketPath(),
                                      "--rules",
                                      rulesPath(),
                                      "--pam-dir",
                                      pamFolder(),
                                      "--pam-service",
                                      "authd-test",
                                      "--ready-fd",
                                      std::to_string(ready[1])};
        bool ownAgent = false;
        for (const auto& option : extra) {
            ownAgent = ownAgent || option == "--agent";
        }
        if (!ownAgent) {
            argv.insert(argv.end(), {"--scripted-agent", agentScriptPath()});
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const std::string log = authdLogPath();
        fAuthd = ::fork();
        if (fAuthd == 0) {
            ::close(ready[0]);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            if (beforeExec) {
                beforeExec();
            }
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        const bool started =
            fAuthd > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started) {
            throw std::runtime_error("authd did not start: " + authdLog());
        }
    }

    void stopAuthd() {
        if (fAuthd > 0) {
            ::kill(fAuthd, SIGTERM);
            ::waitpid(fAuthd, nullptr, 0);
            fAuthd = -1;
        }
    }
    // Ends authd abruptly, as a crash would; its socket stays behind.
    void killAuthd() {
        if (fAuthd > 0) {
            ::kill(fAuthd, SIGKILL);
            ::waitpid(fAuthd, nullptr, 0);
            fAuthd = -1;
        }
    }
    pid_t authdPid() const { return fAuthd; }

    std::string authdLogPath() const { return fFolder + "/authd.log"; }
    std::string authdLog() const { return readFile(authdLogPath()); }
    // How many dialogs the scripted agent has shown.
    std::size_t dialogsShown() const {
        const std::string log = authdLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("authd: dialog for "); at != std::string::npos;
             at = log.find("authd: dialog for ", at + 1)) {
            ++count;
        }
        return count;
    }

    // A root-owned copy of `source` in the private folder with `mode`; its path.
    std::string installProgram(const std::string& source, const std::string& name,
                               mode_t mode = 0755) const {
        const std::string target = fFolder + "/" + name;
        std::filesystem::copy_file(source, target,
                                   std::filesystem::copy_options::overwrite_existing);
        if (::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), mode) != 0) {
            throw std::runtime_error("cannot set the owner and mode of " + target);
        }
        return target;
    }

    // The trampoline's rules folder in the private /etc.
    static constexpr const char* kTrustedTools = "/etc/authd-testing/trusted-tools";

    // A rule by which the trampoline runs `path` (a file only root can change), or a
    // copy with its bytes, as root.
    void trustTool(const std::string& path) {
        writeFile(std::string(kTrustedTools) + "/tool-" + std::to_string(++fRules),
                  "# a test's tool\n" + path + "\n", 0644);
    }
    // The rules installed in `folder` instead of the world's own.
    void trustToolsIn(const std::string& folder) const {
        if (::mount(folder.c_str(), kTrustedTools, nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error("cannot bind " + folder + " over the trusted tools");
        }
    }

    // What a client of the private world needs in its environment.
    std::map<std::string, std::string> clientEnvironment() const {
        return {{"AUTHD_SOCKET", socketPath()},
                {"AUTHD_TRAMPOLINE", fTrampoline},
                {"DISPLAY", fDisplay}};
    }
    // The display clients name (":authworld" for the scripted agent, which shows nothing).
    void setDisplay(const std::string& display) { fDisplay = display; }

    // The user's runtime folder (XDG_RUNTIME_DIR) in the private folder: without one, Qt
    // programs of the user (the agent) would make /tmp/runtime-NAME on the machine, a
    // name that every test's user of that name shares.
    std::string runtimeFolder(const TestUser& who) const {
        return fFolder + "/runtime/" + who.name;
    }

    // Runs `body` in a forked child as `who` (uid, gid and groups) with the client
    // environment and the user's runtime folder; the child's exit status, or 128 + signal.
    int runAs(const TestUser& who, const std::function<int()>& body,
              const std::map<std::string, std::string>& extraEnvironment = {}) const {
        const std::vector<gid_t> groups = groupsOf(who);
        const pid_t child = ::fork();
        if (child == 0) {
            for (const auto& [name, value] : clientEnvironment()) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::setenv("XDG_RUNTIME_DIR", runtimeFolder(who).c_str(), 1);
            for (const auto& [name, value] : extraEnvironment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            if (::setgroups(groups.size(), groups.data()) != 0 ||
                ::setresgid(who.gid, who.gid, who.gid) != 0 ||
                ::setresuid(who.uid, who.uid, who.uid) != 0) {
                ::_exit(126);
            }
            std::fflush(nullptr);
            const int status = body();
            std::fflush(nullptr);
            ::_exit(status);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // `setpriv …` to put in front of a program's argv so that it runs as `who`.
    static std::vector<std::string> setprivArguments(const TestUser& who) {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                "--regid=" + std::to_string(who.gid), "--init-groups", "--"};
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void writeFile(const std::string& path, const std::string& text, mode_t mode) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) {
                throw std::runtime_error("cannot write " + path);
            }
        }
        ::chmod(path.c_str(), mode);
    }

private:
    void enterPrivateNamespace() {
        char pattern[] = "/tmp/velto-authworld-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        fMountPoint = pattern;
        fOldNamespace = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (fOldNamespace < 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("authworld", fMountPoint.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            throw std::runtime_error(std::string("cannot make a private mount namespace: ") +
                                     std::strerror(errno));
        }
        fFolder = fMountPoint;
        const std::string etc = fFolder + "/etc";
        const std::string copy = "cp -a /etc " + etc;
        if (std::system(copy.c_str()) != 0 ||
            ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error("cannot bind a copy of /etc over /etc");
        }
        ::mkdir((fFolder + "/home").c_str(), 0755);
    }

    void addUsers() {
        // IDs of this test's own on the machine: the agent runs as one of them, and the
        // Process Manager lists a user's processes by ID.
        const uid_t admin = UniqueId(kAdministratorId);
        const uid_t user = UniqueId(kOrdinaryUserId);
        fAdmin = TestUser{"veltoadmin", admin, admin, "admin-Secret-1"};
        fUser = TestUser{"veltouser", user, user, "user-Secret-2"};
        std::string passwd;
        std::string group = std::string(kAdministratorsGroup) +
                            ":x:" + std::to_string(kAdministratorsGid) + ":" + fAdmin.name + "\n";
        std::string shadow;
        ::mkdir((fFolder + "/runtime").c_str(), 0755);
        for (const TestUser* who : {&fAdmin, &fUser}) {
            const std::string home = fFolder + "/home/" + who->name;
            for (const std::string& folder : {home, runtimeFolder(*who)}) {
                ::mkdir(folder.c_str(), 0700);
                if (::chown(folder.c_str(), who->uid, who->gid) != 0) {
                    throw std::runtime_error("cannot make " + folder);
                }
            }
            passwd += who->name + ":x:" + std::to_string(who->uid) + ":" +
                      std::to_string(who->gid) + ":Velto test:" + home + ":/bin/sh\n";
            group += who->name + ":x:" + std::to_string(who->gid) + ":\n";
            shadow += who->name + ":" + hash(who->password) + ":19000:0:99999:7:::\n";
        }
        append("/etc/passwd", passwd);
        append("/etc/group", group);
        append("/etc/shadow", shadow);
    }

    static std::string hash(const std::string& password) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        if (::crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof(salt)) == nullptr) {
            throw std::runtime_error("crypt_gensalt failed");
        }
        crypt_data data{};
        const char* hashed = ::crypt_r(password.c_str(), salt, &data);
        if (hashed == nullptr || hashed[0] == '*') {
            throw std::runtime_error("crypt failed");
        }
        return hashed;
    }

    static void append(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::app);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot add to " + path);
        }
    }

    void writePamService() const {
        ::mkdir(pamFolder().c_str(), 0755);
        writeFile(pamFolder() + "/authd-test",
                  "auth     required pam_faildelay.so delay=1000\n"
                  "auth     required pam_unix.so nodelay\n"
                  "account  required pam_unix.so\n",
                  0644);
    }

    void writeRules() const {
        const auto rule = [](const std::string& right, const std::string& body) {
            return "<key>" + right + "</key><dict>" + body + "</dict>\n";
        };
        const std::string admin =
            std::string("<key>class</key><string>user</string><key>group</key><string>") +
            kAdministratorsGroup + "</string>";
        writeFile(
            rulesPath(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\"><dict><key>rights</key><dict>\n" +
                rule("system.privilege.admin",
                     admin + "<key>shared</key><true/><key>timeout</key><integer>300</integer>") +
                rule("com.orvane.usb.velto.uninstall",
                     admin + "<key>shared</key><true/><key>timeout</key><integer>300</integer>") +
                rule("test.allow", "<key>class</key><string>allow</string>") +
                rule("test.deny", "<key>class</key><string>deny</string>") +
                rule("test.unshared", admin) +
                rule("test.brief",
                     admin + "<key>shared</key><true/><key>timeout</key><integer>1</integer>") +
                "</dict></dict></plist>\n",
            0644);
    }

    static std::vector<gid_t> groupsOf(const TestUser& who) {
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(who.name.c_str(), who.gid, groups.data(), &count) < 0) {
            throw std::runtime_error("too many groups");
        }
        groups.resize(static_cast<std::size_t>(count));
        return groups;
    }

    int fOldNamespace = -1;
    std::string fMountPoint;
    std::string fFolder;
    std::string fTrampoline;
    std::string fDisplay = ":authworld";
    TestUser fAdmin;
    TestUser fUser;
    pid_t fAuthd = -1;
    int fRules = 0;
};

} // namespace TestSupport
