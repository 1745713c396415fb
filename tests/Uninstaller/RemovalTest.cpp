// The removal side against real installs into temporary prefixes: the manifest that
// `cmake --install` writes, uninstall.ss, usr_uninstall.ss, PruneLoginItem and PruneMIDI.
// As root the scripts run in a private mount namespace with an empty /run, so that no test
// ever reaches the running system's units; the systemd case there uses a recording
// systemctl.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TemporaryHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::ChildProcess;

namespace {

// The result of one finished command. A status of -1 means that the child did not start, did not
// end in time or was ended by a signal, so it cannot be mistaken for an exit code such as 0, 1 or
// 2.
struct Outcome {
    int status = -1;
    std::string output;
};

// A file that cannot be opened reads as an empty string, with no error. A check that some text is
// absent would therefore also pass on a missing file, so pair it with one for text that must be
// there.
std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Makes the parent folders first and replaces what the file held. The stream is a temporary that
// closes at the end of the statement, so a program started next sees the whole text.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Puts a newline after every line, the last one included, so a comparison with a program's whole
// output also notices a missing final newline or an extra line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Gives each test its own temporary tree with a prefix in it. SetUp only works out the paths: a
// test installs the components it needs itself, which lets some of them run with the uninstaller
// alone and no manifest.
class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        // The assertion leaves SetUp before the assignment below, because building a std::string
        // from a null pointer is undefined.
        ASSERT_NE(build, nullptr) << "VELTO_BUILD_DIR is not set";
        fBuild = build;
        fPrefix = fHome.tree() / "prefix";
        fApp = fPrefix / "lib" / "velto" / "Uninstaller.app";
    }

    Outcome run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
        ChildProcess child;
        Outcome result;
        if (!child.start(argv, env)) {
            return result;
        }
        std::optional<int> status = child.wait(120s);
        result.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        // The error output is appended after all of the standard output, whatever order the child
        // wrote them in. Exact comparisons of the output rely on this fixed order.
        result.output = child.output() + child.errorOutput();
        return result;
    }

    // An assertion in a helper returns from the helper alone. After a failed install the test is
    // marked as failed, but its remaining lines still run.
    void install(const fs::path& prefix, const std::string& component,
                 std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{CMAKE_COMMAND, "--install", fBuild, "--prefix", prefix};
        // With no component named, cmake installs all of them, the platform's programs as well as
        // the product's.
        if (!component.empty()) {
            argv.insert(argv.end(), {"--component", component});
        }
        Outcome r = run(argv, env);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void installProduct(const fs::path& prefix) {
        install(prefix, "daemon");
        install(prefix, "uninstaller");
    }

    // As root, inside a private mount namespace whose /run is empty (and, for the systemd
    // case, holds what `systemdRuns` puts there); as anyone else, directly.
    Outcome runScript(const std::vector<std::string>& argv, const std::string& setup = "",
                      std::map<std::string, std::string> env = {}) {
        if (geteuid() != 0) {
            return run(argv, env);
        }
        // The shell's first argument after the command text becomes $0, so exec "$0" "$@" runs
        // argv with each argument intact, spaces included. The setup text is pasted in front of
        // exec and must be empty or end in "&&". If the mount or the setup fails, the script is
        // not started, and the private propagation keeps the mount from showing outside.
        std::vector<std::string> wrapped{"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         "mount -t tmpfs tmpfs /run && " + setup +
                                             " exec \"$0\" \"$@\""};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return run(wrapped, env);
    }

    Outcome uninstall(const fs::path& prefix, const std::string& setup = "",
                      std::map<std::string, std::string> env = {}) {
        // No prefix is passed: the copy of the script inside an installation is the one run for
        // it, which is how the tests with two prefixes choose between them.
        return runScript({prefix / "lib/velto/Uninstaller.app/Contents/Resources/uninstall.ss"},
                         setup, env);
    }

    std::string manifest() const { return Read(fPrefix / "lib/velto/install-manifest"); }

    std::string settings() const {
        return (fHome.sharedUserData() / ".config/com.orvane.usb.velto.driver.plist").string();
    }

    TestSupport::TemporaryHome fHome;
    std::string fBuild;
    fs::path fPrefix;
    fs::path fApp;
};

TEST_F(RemovalTest, TheManifestListsTheProductsFilesAndTheFoldersTheInstallMade) {
    installProduct(fPrefix);
    std::string text = manifest();
    std::string p = fPrefix.string();
    for (const char* file :
         {"/bin/VeltoDaemon", "/bin/iokit-sim", "/bin/iokit-host",
          "/lib/systemd/system/velto-daemon.service", "/lib/systemd/system/iokit-sim.service",
          "/lib/systemd/system/iokit-host.service"}) {
        // The space in front is the field separator and the newline ends the entry, so the whole
        // path must match; a longer path that merely contains this one does not count.
        EXPECT_NE(text.find(" " + p + file + "\n"), std::string::npos) << file;
    }
    // The empty string stands for the prefix folder itself, which the install had to make too.
    for (const char* folder : {"", "/bin", "/lib", "/lib/systemd", "/lib/systemd/system"}) {
        EXPECT_NE(text.find("folder daemon " + p + folder + "\n"), std::string::npos) << folder;
    }
    // The uninstaller is not on it: it must outlive the root half.
    EXPECT_EQ(text.find("Uninstaller.app"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((fPrefix / "lib/velto/install-manifest").c_str(), &st), 0);
    // The mask keeps the permission bits with the set-ID and sticky bits and drops the file type.
    // The mode matters to the uninstall, which refuses a manifest that others can write to.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Installing a component again keeps the folders it made the first time.
    install(fPrefix, "daemon");
    // On the second run the folders already exist, so a manifest rebuilt from newly made folders
    // alone would lose them and the uninstall would leave them behind. Comparing the whole text
    // also rules out doubled entries.
    EXPECT_EQ(manifest(), text);
}

// Installs from one build folder at once, to other prefixes, wait for each other: each
// prefix gets units that name its own programs, and a manifest of its own files.
TEST_F(RemovalTest, InstallsAtOnceFromOneBuildFolderKeepToTheirOwnPrefix) {
    const std::vector<fs::path> prefixes{fPrefix, fHome.tree() / "second", fHome.tree() / "third"};
    std::vector<std::unique_ptr<ChildProcess>> installs;
    // Every install is started before the first is waited for; otherwise they would run one after
    // another and nothing would be tested.
    for (const fs::path& prefix : prefixes) {
        installs.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(installs.back()->start(
            {CMAKE_COMMAND, "--install", fBuild, "--prefix", prefix, "--component", "daemon"}));
    }
    for (auto& install : installs) {
        // The limit is longer than the 120 seconds that run() allows, since an install here may
        // first have to wait for the two others.
        ASSERT_TRUE(install->exitedWith(0, 300s)) << install->errorOutput();
    }
    for (const fs::path& prefix : prefixes) {
        const std::string p = prefix.string();
        for (const char* unit : {"velto-daemon.service", "iokit-sim.service"}) {
            const std::string text = Read(prefix / "lib/systemd/system" / unit);
            EXPECT_NE(text.find("ExecStart=" + p + "/bin/"), std::string::npos) << p << text;
        }
        const std::string text = Read(prefix / "lib/velto/install-manifest");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 looks at the start of the line and nowhere else, so this picks
            // the entries for files and passes over those for folders.
            if (line.rfind("file ", 0) == 0) {
                EXPECT_NE(line.find(" " + p + "/"), std::string::npos) << line;
            }
        }
        // The loop above would also pass on a manifest without a single file entry; this makes
        // sure that there is one.
        EXPECT_NE(text.find(" " + p + "/bin/VeltoDaemon\n"), std::string::npos) << text;
    }
}

TEST_F(RemovalTest, AFullInstallRecordsOnlyTheProductsComponents) {
    fs::path stage = fHome.tree() / "stage";
    // DESTDIR makes cmake put the files below the stage folder while the prefix stays
    // /opt/velto-test. The manifest has to name the final paths, because those are the ones that
    // hold once the stage is copied into place.
    install("/opt/velto-test", "", {{"DESTDIR", stage.string()}});
    std::string text = Read(stage / "opt/velto-test/lib/velto/install-manifest");
    EXPECT_NE(text.find(" /opt/velto-test/bin/VeltoDaemon\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" /opt/velto-test/lib/systemd/system/iokit-sim.service\n"),
              std::string::npos);
    // plutil is installed, as the last check shows, but belongs to the platform and must not be
    // listed, or an uninstall would take it away. The word "stage" would appear if a path had kept
    // its DESTDIR part.
    EXPECT_EQ(text.find("plutil"), std::string::npos);
    EXPECT_EQ(text.find("stage"), std::string::npos);
    EXPECT_TRUE(fs::exists(stage / "opt/velto-test/bin/plutil"));
}

TEST_F(RemovalTest, UninstallRemovesEveryProductFileOnceAndSaysSo) {
    installProduct(fPrefix);
    // A file that is not the product's, as the platform's plutil is.
    Write(fPrefix / "bin/plutil", "#!/bin/sh\n");
    Write(settings(), "<plist/>");
    std::string p = fPrefix.string();
    Outcome first = uninstall(fPrefix);
    EXPECT_EQ(first.status, 0) << first.output;
    // The exact text also fixes the order: the files by name, then each folder after the folders
    // inside it, since a folder can go only once it is empty. Here lib stays because the
    // uninstaller is in lib/velto, bin because of plutil, and the prefix because both of these
    // remain.
    EXPECT_EQ(first.output,
              Lines({
                  "Removing the Velto software listed in " + p + "/lib/velto/install-manifest",
                  "systemd is not running here (or this is not root): no units to stop",
                  "Removed " + p + "/bin/VeltoDaemon",
                  "Removed " + p + "/bin/iokit-host",
                  "Removed " + p + "/bin/iokit-sim",
                  "Removed " + p + "/lib/systemd/system/iokit-host.service",
                  "Removed " + p + "/lib/systemd/system/iokit-sim.service",
                  "Removed " + p + "/lib/systemd/system/velto-daemon.service",
                  "Removed the folder " + p + "/lib/systemd/system",
                  "Removed the folder " + p + "/lib/systemd",
                  "Kept the folder " + p + "/lib: it is not empty",
                  "Kept the folder " + p + "/bin: it is not empty",
                  "Kept the folder " + p + ": it is not empty",
                  "Kept the shared settings file " + settings() + ": it holds the users' settings",
                  "The Velto software is removed",
              }));
    EXPECT_FALSE(fs::exists(fPrefix / "bin/VeltoDaemon"));
    EXPECT_TRUE(fs::exists(fPrefix / "bin/plutil"));
    EXPECT_TRUE(fs::exists(settings()));
    // The uninstaller must survive the root half, because the per-user script and the Prune tools
    // are run from it afterwards.
    EXPECT_TRUE(fs::exists(fApp / "Contents/Resources/uninstall.ss"));

    // Running it again is no error: a missing manifest is reported as already uninstalled, with
    // status 0.
    Outcome second = uninstall(fPrefix);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "Nothing to remove: there is no install manifest at " + p +
                                 "/lib/velto/install-manifest (already uninstalled)\n");
}

// Links in systemd's folders (as `systemctl link` and enabling make them) that end at
// this installation's unit files go, even where systemd does not run; links to another
// installation's units, to the system's, and to a unit file changed since, stay.
TEST_F(RemovalTest, SystemdLinksToThisInstallationsUnitsGoAndNoOthers) {
    const fs::path other = fHome.tree() / "other";
    installProduct(fPrefix);
    installProduct(other);
    // The added line changes the file's checksum, so the uninstall keeps the unit file, and the
    // link to it has to stay as well.
    std::ofstream(fPrefix / "lib/systemd/system/iokit-sim.service", std::ios::app) << "# mine\n";
    const fs::path etc = fHome.platformRoot() / "etc/systemd/system";
    const fs::path units = fPrefix / "lib/systemd/system";
    const fs::path wants = etc / "multi-user.target.wants";
    fs::create_directories(wants);
    fs::create_symlink(units / "velto-daemon.service", etc / "velto-daemon.service");
    // Enabling a linked unit links to the link.
    fs::create_symlink(etc / "velto-daemon.service", wants / "velto-daemon.service");
    fs::create_symlink(units / "iokit-sim.service", etc / "iokit-sim.service");
    fs::create_symlink(other / "lib/systemd/system/velto-daemon.service", wants / "other.service");
    fs::create_symlink("/lib/systemd/system/ssh.service", wants / "ssh.service");

    Outcome r = uninstall(fPrefix);
    EXPECT_EQ(r.status, 0) << r.output;
    // Both messages name this same end. The link in the wants folder leads to the link in
    // etc/systemd/system, which leads to the unit file, so the script has to follow the chain and
    // not just its first step.
    const std::string end = (units / "velto-daemon.service").string();
    for (const fs::path& link : {etc / "velto-daemon.service", wants / "velto-daemon.service"}) {
        // is_symlink looks at the link itself. exists() would follow it to the removed unit file
        // and return false even for a link left dangling, so it would prove nothing here.
        EXPECT_FALSE(fs::is_symlink(link)) << link;
        EXPECT_NE(
            r.output.find("Removed the systemd link " + link.string() + " (to " + end + ")\n"),
            std::string::npos)
            << r.output;
    }
    for (const fs::path& link :
         {etc / "iokit-sim.service", wants / "other.service", wants / "ssh.service"}) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
}

TEST_F(RemovalTest, ChangedFilesAndAnotherPrefixAreLeftAlone) {
    fs::path other = fHome.tree() / "other";
    installProduct(fPrefix);
    installProduct(other);
    // Appending keeps the file in place but changes its checksum, as an edit by the owner would.
    // The uninstall still ends with status 0: a file left alone is reported, not treated as a
    // failure.
    std::ofstream(fPrefix / "bin/VeltoDaemon", std::ios::app) << "changed";
    Outcome r = uninstall(fPrefix);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Left in place (changed since it was installed): " +
                            (fPrefix / "bin/VeltoDaemon").string() + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(fPrefix / "bin/VeltoDaemon"));
    EXPECT_FALSE(fs::exists(fPrefix / "bin/iokit-sim"));
    for (const char* file :
         {"bin/VeltoDaemon", "bin/iokit-sim", "lib/systemd/system/velto-daemon.service",
          "lib/velto/install-manifest"}) {
        EXPECT_TRUE(fs::exists(other / file)) << file;
    }
}

TEST_F(RemovalTest, AManifestOthersCouldHaveWrittenIsRefused) {
    installProduct(fPrefix);
    fs::path path = fPrefix / "lib/velto/install-manifest";
    // The content stays as the install wrote it and the mode alone changes, so the refusal can
    // come from nothing else.
    fs::permissions(path, fs::perms(0666));
    Outcome r = uninstall(fPrefix);
    EXPECT_EQ(r.status, 1);
    // The refusal is the whole output: the script stops before it removes anything, and the
    // daemon's program is still there.
    EXPECT_EQ(r.output, "Refused: " + path.string() + " is writable by others than its owner\n");
    EXPECT_TRUE(fs::exists(fPrefix / "bin/VeltoDaemon"));
}

TEST_F(RemovalTest, LoginItemsThatStartTheProductGoMachineWideAndForTheUser) {
    installProduct(fPrefix);
    std::string p = fPrefix.string();
    fs::path machine = fHome.platformRoot() / "etc/xdg/autostart";
    fs::path mine = fHome.home() / ".config/autostart";
    // This and the next entry must both be recognised: one passes an argument to the program, the
    // other has spaces around the equals sign and its program in quotes.
    Write(machine / "velto.desktop",
          "[Desktop Entry]\nType=Application\nExec=" + p + "/bin/VeltoDaemon -v\n");
    Write(machine / "quoted.desktop",
          "[Desktop Entry]\nExec = \"" + p + "/bin/iokit-sim\" serve\n");
    // Must stay: it starts /usr/bin/true, and the product's path is just an argument to it.
    Write(machine / "other.desktop",
          "[Desktop Entry]\nExec=/usr/bin/true " + p + "/bin/VeltoDaemon\n");
    // Must stay: its main group starts /usr/bin/true, and the product's path is in the Exec of a
    // separate action group.
    Write(machine / "action.desktop",
          "[Desktop Entry]\nExec=/usr/bin/true\n[Desktop Action x]\nExec=" + p +
              "/bin/VeltoDaemon\n");
    Write(mine / "velto.desktop", "[Desktop Entry]\nExec=" + p + "/bin/VeltoDaemon\n");

    // The root half goes first, as in a real uninstall. The tools below run after the product's
    // files are gone and still have to tell which programs were the product's.
    ASSERT_EQ(uninstall(fPrefix).status, 0);
    fs::path pruneLoginItem = fApp / "Contents/MacOS/PruneLoginItem";
    fs::path pruneMidi = fApp / "Contents/MacOS/PruneMIDI";
    Outcome machineRun = run({pruneLoginItem});
    EXPECT_EQ(machineRun.status, 0);
    // The items are reported by file name, quoted before velto. The user's own item does not
    // appear, since this run deals with the machine-wide folder; the per-user script removes it
    // below.
    EXPECT_EQ(
        machineRun.output,
        Lines({"PruneLoginItem: removed the login item " + (machine / "quoted.desktop").string() +
                   " (it started " + p + "/bin/iokit-sim)",
               "PruneLoginItem: removed the login item " + (machine / "velto.desktop").string() +
                   " (it started " + p + "/bin/VeltoDaemon)"}));
    EXPECT_TRUE(fs::exists(machine / "other.desktop"));
    EXPECT_TRUE(fs::exists(machine / "action.desktop"));

    const fs::path withSudo = fHome.tree() / "with-sudo";
    // Placed in front of the rest of PATH, this lets the script find a sudo on any machine, so its
    // last line takes the sudo form. It exits with 1, yet the script is expected to succeed: the
    // command is printed for the user to run.
    Write(withSudo / "sudo", "#!/bin/sh\nexit 1\n");
    fs::permissions(withSudo / "sudo", fs::perms(0755));
    // Passing the path of PruneMIDI asks the script to run it too. Without that argument, as in
    // the second run below, the script says that the MIDI devices were kept.
    Outcome user = runScript({fApp / "Contents/Resources/usr_uninstall.ss", pruneMidi}, "",
                             {{"PATH", withSudo.string() + ":" + std::getenv("PATH")}});
    EXPECT_EQ(user.status, 0);
    // getpwuid returns null for a user ID without an account entry, as can happen in a container;
    // the number is then expected in place of the name.
    std::string name = getpwuid(getuid()) ? getpwuid(getuid())->pw_name : std::to_string(getuid());
    EXPECT_EQ(user.output,
              Lines({"Removing what is left of the Velto software for " + name,
                     "PruneLoginItem: removed the login item " + (mine / "velto.desktop").string() +
                         " (it started " + p + "/bin/VeltoDaemon)",
                     "PruneMIDI: no MIDI device entries of yours to remove (Linux keeps no "
                     "per-user MIDI device database)",
                     "Your settings stay in the shared settings file; nothing else of yours was "
                     "installed",
                     "To remove the uninstaller itself: sudo rm -r '" + p + "/lib/velto' '" + p +
                         "/share/applications/velto-uninstaller.desktop'"}));

    // Again: nothing left, and each says so.
    EXPECT_EQ(run({pruneLoginItem}).output,
              "PruneLoginItem: no login items of the Velto software in " + machine.string() + "\n");
    Outcome again = runScript({fApp / "Contents/Resources/usr_uninstall.ss"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("no login items of the Velto software in " + mine.string()),
              std::string::npos);
    EXPECT_NE(again.output.find("Your MIDI devices were kept, as asked\n"), std::string::npos);
}

// Where there is no sudo, the last line gives the su form.
TEST_F(RemovalTest, WithoutSudoTheUserScriptSaysHowToRemoveTheUninstallerThroughSu) {
    install(fPrefix, "uninstaller");
    const fs::path bin = fHome.tree() / "bin-without-sudo";
    fs::create_directories(bin);
    // PATH will be this folder alone, so a sudo installed on the machine is not found. A further
    // tool that the script looks up through PATH would need a link here.
    for (const char* tool : {"dirname", "id"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    }
    // Calls run() and not runScript(): as root, the wrapping shell would look for mount in this
    // reduced PATH and not find it.
    Outcome r = run({fApp / "Contents/Resources/usr_uninstall.ss"}, {{"PATH", bin.string()}});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string p = fPrefix.string();
    // The newlines at both ends make this a whole line. The paths stand in single quotes inside
    // the double quotes of su -c, so that they survive the second shell.
    EXPECT_NE(r.output.find("\nTo remove the uninstaller itself: su -c \"rm -r '" + p +
                            "/lib/velto' '" + p +
                            "/share/applications/velto-uninstaller.desktop'\"\n"),
              std::string::npos)
        << r.output;
}

TEST_F(RemovalTest, MidiDescriptionsAreLeftToPruneMidi) {
    installProduct(fPrefix);
    fs::path midnam = fPrefix / "share/velto/Velto.midnam";
    Write(midnam, "<MIDINameDocument/>");
    // The installed components bring no MIDI description, so the test writes one and records it by
    // hand. sha256sum prints 64 hexadecimal digits before the file name, and those form the
    // checksum field of the entry: kind, component, checksum, path.
    Outcome sum = run({"/usr/bin/sha256sum", midnam});
    std::ofstream(fPrefix / "lib/velto/install-manifest", std::ios::app)
        << "file daemon " << sum.output.substr(0, 64) << " " << midnam.string() << "\n";
    fs::path pruneMidi = fApp / "Contents/MacOS/PruneMIDI";

    // The root script runs first and must name the file without removing it; PruneMIDI then
    // removes it although the uninstall is already over.
    Outcome script = uninstall(fPrefix);
    EXPECT_EQ(script.status, 0);
    EXPECT_NE(script.output.find("Left for PruneMIDI: " + midnam.string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(midnam));
    EXPECT_EQ(run({pruneMidi}).output,
              "PruneMIDI: removed the MIDI description " + midnam.string() + "\n");
    EXPECT_FALSE(fs::exists(midnam));
    Outcome again = run({pruneMidi});
    EXPECT_EQ(again.status, 0);
    // This differs from the message for a missing manifest: here the record of the files is still
    // found, but the files are gone.
    EXPECT_EQ(again.output, "PruneMIDI: the MIDI description files are already gone\n");
}

TEST_F(RemovalTest, WithoutAManifestTheToolsFindNothing) {
    // The uninstaller component writes no manifest, so both tools run as if the product had never
    // been installed, and each names the folder in which it looked.
    install(fPrefix, "uninstaller");
    std::string folder = (fPrefix / "lib/velto").string();
    EXPECT_EQ(run({fApp / "Contents/MacOS/PruneMIDI"}).output,
              "PruneMIDI: no install manifest in " + folder +
                  ": no MIDI device entries to remove\n");
    EXPECT_EQ(run({fApp / "Contents/MacOS/PruneLoginItem"}).output,
              "PruneLoginItem: no install manifest in " + folder + ": no login items to remove\n");
    // A wrong argument gives status 2, apart from the 1 of a refused manifest, and is rejected
    // even where there is nothing to remove.
    EXPECT_EQ(run({fApp / "Contents/MacOS/PruneMIDI", "--bad"}).status, 2);
}

// Where systemd runs, the script stops and disables the units that systemd runs from this
// installation, and leaves another installation's alone. A recording systemctl answers.
TEST_F(RemovalTest, UnitsAreStoppedOnlyWhenSystemdRunsThisInstallationsOwn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace with its own /run";
    }
    installProduct(fPrefix);
    std::string p = fPrefix.string();
    fs::path bin = fHome.tree() / "fakebin";
    fs::path log = fHome.tree() / "systemctl.log";
    // velto-daemon.service is this prefix's; iokit-sim.service runs from elsewhere.
    Write(bin / "systemctl", "#!/bin/sh\n"
                             "echo \"$*\" >>" +
                                 log.string() +
                                 "\n"
                                 "if [ \"$1\" = show ]; then\n"
                                 "  case $5 in\n"
                                 "  velto-daemon.service) echo " +
                                 p +
                                 "/lib/systemd/system/$5 ;;\n"
                                 "  *) echo /usr/lib/systemd/system/$5 ;;\n"
                                 "  esac\n"
                                 "fi\n");
    // The shell passes over a file without execute permission when it searches PATH and would go
    // on to the machine's own systemctl.
    fs::permissions(bin / "systemctl", fs::perms(0755));
    std::string path = bin.string() + ":" + std::getenv("PATH");
    // The folder /run/systemd/system is the usual sign that systemd is running. It is made in the
    // fresh, empty /run, and the trailing "&&" joins it to the exec that starts the script.
    Outcome r = uninstall(fPrefix, "mkdir -p /run/systemd/system &&", {{"PATH", path}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Left iokit-sim.service alone: systemd does not run it from this "
                            "installation\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Stopped and disabled velto-daemon.service\n"), std::string::npos);
    EXPECT_NE(r.output.find("Reloaded systemd's units\n"), std::string::npos);
    // For "show -P FragmentPath -- iokit-sim.service" the unit is the fifth argument, which the
    // fake systemctl reads as $5. It answers with a path in this prefix for velto-daemon.service
    // alone, so that unit is disabled and the two others are merely asked about. The reload comes
    // last, once.
    EXPECT_EQ(Read(log), Lines({"show -P FragmentPath -- iokit-host.service",
                                "show -P FragmentPath -- iokit-sim.service",
                                "show -P FragmentPath -- velto-daemon.service",
                                "disable --now -- velto-daemon.service", "daemon-reload"}));
}

} // namespace
