// What the trampoline trusts, case by case: paths only root can change (sticky folders,
// links, absent folders), the rules' text, and what an ELF program makes the loader load.
// Needs root (files of other users).

#include "ElfLoadPaths.h"
#include "RootOnlyPath.h"
#include "TrustedTools.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Platform::Security;

namespace {

// The other user in these cases. Ownership is set by number, so no account with this uid has to
// exist; it only must not be 0.
constexpr uid_t kUser = 64104;

class TrampolineTrust : public ::testing::Test {
protected:
    // A skip returns before fRoot is set, so TearDown, which still runs, finds it empty and
    // removes nothing.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root (files of other users)";
        }
        char pattern[] = "/tmp/velto-trampoline-trust-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        // mkdtemp makes the folder 0700. With 0755 others may look inside but still not write, so
        // each refusal below comes from what the case itself sets up, not from the root folder.
        ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!fRoot.empty()) {
            fs::remove_all(fRoot);
        }
    }

    // Makes a file or folder below fRoot with exactly this mode and owner; the group is root's. A
    // file's parent folder has to be made first, because the stream does not create it and chmod
    // would then fail the test.
    fs::path make(const std::string& name, mode_t mode, uid_t owner = 0, bool folder = false) {
        const fs::path path = fs::path(fRoot) / name;
        if (folder) {
            fs::create_directories(path);
        } else {
            std::ofstream(path) << "x";
        }
        // Set after creation because the umask trims the mode a new file gets: under 022, a file
        // meant to be 0666 would come out as 0644 and the case for a file others may write would
        // test nothing.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::lchown(path.c_str(), owner, 0), 0);
        return path;
    }

    std::string fRoot;
};

TEST_F(TrampolineTrust, APathCountsOnlyWhenNobodyButRootCanChangeAnyPartOfIt) {
    make("sticky", 01777, 0, true);
    make("sticky/roots", 0644);
    make("sticky/users", 0644, kUser);
    make("group-writable", 0775, 0, true);
    make("group-writable/file", 0644);
    make("users-folder", 0755, kUser, true);
    make("users-folder/file", 0644);
    make("file-others-write", 0666);
    make("roots-file", 0644);
    // Both links lead to the same good file and differ only in who owns the link, so the
    // users-link case can fail only because of the link itself.
    fs::create_symlink(fRoot + "/roots-file", fRoot + "/roots-link");
    fs::create_symlink(fRoot + "/roots-file", fRoot + "/users-link");
    // lchown changes the link; chown would follow it and give away roots-file, which other cases
    // need to be root's.
    ASSERT_EQ(::lchown((fRoot + "/users-link").c_str(), kUser, kUser), 0);
    // A relative link is read from the folder that holds it, so relative-link/roots means
    // sticky/roots, not something below the working folder.
    fs::create_symlink("sticky", fRoot + "/relative-link");
    make("sticky/folder", 0755, 0, true);
    // Read from sticky/folder, "../roots" is sticky/roots: the walk has to climb out of the link's
    // own folder to find it.
    fs::create_symlink("../roots", fRoot + "/sticky/folder/up-link");
    const struct {
        const char* path;
        bool opens;
    } cases[] = {
        {"sticky/roots", true},
        {"sticky/users", false},
        {"group-writable/file", false},
        {"users-folder/file", false},
        {"file-others-write", false},
        {"roots-link", true},
        {"users-link", false},
        {"relative-link/roots", true},
        {"missing", false},
        {"roots-file/below", false},
        {"sticky/../roots-file", true},
        {"sticky/folder/up-link", true},
        {"users-folder/../roots-file", false},
    };
    // A refusal has to say why and a success must carry no reason, so both the result and the text
    // are compared with opens. The users-folder/../roots-file case is refused though its end is
    // fine, because the path passes through a folder the user can change.
    for (const auto& c : cases) {
        const auto opened = RootOnlyPath::open(fRoot + "/" + c.path);
        const std::string why = opened.isError() ? opened.error().context() : "";
        EXPECT_EQ(!opened.isError() && opened->isValid(), c.opens) << c.path << ": " << why;
        EXPECT_EQ(why.empty(), c.opens) << c.path;
    }
    EXPECT_TRUE(RootOnlyPath::open("relative/path").isError());

    const auto why = [](const Platform::ErrorOr<void>& checked) {
        return checked.isError() ? checked.error().context() : "";
    };
    // A folder not made yet counts only where nobody else may make it.
    const auto notYet = RootOnlyPath::checkFolderOrAbsent(fRoot + "/not-yet/lib");
    // Two levels are missing here, but the nearest folder that exists is fRoot, root's and 0755,
    // so nobody else can make either of them first.
    EXPECT_FALSE(notYet.isError()) << why(notYet);
    // In a 01777 folder anyone can make the missing name and would then own it, so absence is no
    // protection here.
    EXPECT_TRUE(RootOnlyPath::checkFolderOrAbsent(fRoot + "/sticky/not-yet").isError());
    EXPECT_TRUE(RootOnlyPath::checkFolderOrAbsent(fRoot + "/roots-file").isError());
    // A folder that anyone may add to is no place to load from, sticky or not.
    EXPECT_TRUE(RootOnlyPath::checkFolderOrAbsent(fRoot + "/sticky").isError());
    // fRoot lies in /tmp, which anyone may write to. That is accepted for a folder on the way,
    // since the sticky bit keeps others from renaming or removing root's entry.
    const auto root = RootOnlyPath::checkFolderOrAbsent(fRoot);
    EXPECT_FALSE(root.isError()) << why(root);
}

TEST_F(TrampolineTrust, ARuleNamesOneAbsolutePath) {
    const struct {
        const char* text;
        const char* path; // nullptr: no rule
    } cases[] = {
        {"/usr/lib/tool\n", "/usr/lib/tool"},
        {"# the helper\n\n/usr/lib/tool", "/usr/lib/tool"},
        {"/usr/lib/a\n/usr/lib/b\n", nullptr},
        {"usr/lib/tool\n", nullptr},
        {" /usr/lib/tool\n", nullptr},
        {"# nothing\n", nullptr},
        {"", nullptr},
    };
    // Comment lines and blank lines are passed over and the last newline may be absent, but a
    // second path, a relative path or a leading space makes the whole text an error.
    for (const auto& c : cases) {
        const auto path = TrustedTools::parseRule(c.text);
        EXPECT_EQ(!path.isError(), c.path != nullptr) << c.text;
        EXPECT_EQ(path.valueOr(""), c.path != nullptr ? c.path : "") << c.text;
    }
}

// A minimal 64-bit ELF program: one loaded segment holding everything, an interpreter and
// a dynamic section whose strings are `needed` and `runpath`.
std::string ElfWith(const std::string& interpreter, const std::string& runpath,
                    const std::string& needed) {
    // Offset 0 holds a lone zero byte, so runpath starts at 1 and needed at runpath.size() + 2.
    // With "/usr/lib", 8 characters fill 1 to 8, the end mark is at 9 and needed starts at 10.
    std::string strings = std::string(1, '\0') + runpath + '\0' + needed + '\0';
    const std::size_t phoff = sizeof(Elf64_Ehdr);
    // The parts follow one another: a 64-byte header, three 56-byte program headers, then the
    // interpreter's path at 64 + 168 = 232.
    const std::size_t interpOffset = phoff + 3 * sizeof(Elf64_Phdr);
    const std::size_t stringsOffset = interpOffset + interpreter.size() + 1;
    // Rounded up to a multiple of 8, the alignment of Elf64_Dyn: 274 becomes 280, while 272 stays.
    const std::size_t dynamicOffset = (stringsOffset + strings.size() + 7) / 8 * 8;
    // DT_STRTAB holds an address, not a file offset. The loaded segment puts offset 0 at address
    // 0, so the same number serves as both. DT_RUNPATH and DT_NEEDED are offsets into the string
    // table.
    std::vector<Elf64_Dyn> dynamic = {{DT_STRTAB, {stringsOffset}},
                                      {DT_STRSZ, {strings.size()}},
                                      {DT_RUNPATH, {1}},
                                      {DT_NEEDED, {runpath.size() + 2}},
                                      {DT_NULL, {0}}};
    const std::size_t size = dynamicOffset + dynamic.size() * sizeof(Elf64_Dyn);
    std::string image(size, '\0');
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_phoff = phoff;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 3;
    // The fields are type, flags, file offset, virtual and physical address, size in the file and
    // in memory, and alignment. Offsets and addresses must stay equal, or the dynamic section's
    // string address would point elsewhere.
    const Elf64_Phdr programs[3] = {
        {PT_LOAD, PF_R, 0, 0, 0, size, size, 0x1000},
        {PT_INTERP, PF_R, interpOffset, interpOffset, interpOffset, interpreter.size() + 1,
         interpreter.size() + 1, 1},
        {PT_DYNAMIC, PF_R, dynamicOffset, dynamicOffset, dynamicOffset,
         dynamic.size() * sizeof(Elf64_Dyn), dynamic.size() * sizeof(Elf64_Dyn), 8},
    };
    std::memcpy(image.data(), &header, sizeof(header));
    std::memcpy(image.data() + phoff, programs, sizeof(programs));
    std::memcpy(image.data() + interpOffset, interpreter.c_str(), interpreter.size() + 1);
    std::memcpy(image.data() + stringsOffset, strings.data(), strings.size());
    std::memcpy(image.data() + dynamicOffset, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn));
    return image;
}

TEST_F(TrampolineTrust, AProgramMayMakeTheLoaderLoadOnlyFromRootsPlaces) {
    make("lib", 0755, 0, true);
    make("lib/ld.so", 0755);
    make("users", 0755, kUser, true);
    make("users/ld.so", 0755, kUser);
    const std::string lib = fRoot + "/lib";
    const std::string users = fRoot + "/users";
    const struct {
        const char* name;
        std::string image;
        bool reads;
        // Looked at only where reads is true; an image that cannot be read has no load paths to
        // judge.
        bool onlyRoots;
    } cases[] = {
        {"root's interpreter and folders", ElfWith(lib + "/ld.so", lib + ":/usr/lib", "libc.so.6"),
         true, true},
        {"an interpreter in the user's folder", ElfWith(users + "/ld.so", lib, "libc.so.6"), true,
         false},
        {"a search folder of the user's", ElfWith(lib + "/ld.so", "/usr/lib:" + users, "libc.so.6"),
         true, false},
        {"$ORIGIN", ElfWith(lib + "/ld.so", "$ORIGIN/../lib", "libc.so.6"), true, false},
        {"an empty search folder (the working folder)", ElfWith(lib + "/ld.so", lib + ":", "x.so"),
         true, false},
        {"a library named by a relative path", ElfWith(lib + "/ld.so", lib, "./evil.so"), true,
         false},
        {"a library named in the user's folder", ElfWith(lib + "/ld.so", lib, users + "/ld.so"),
         true, false},
        {"a script", "#!/bin/sh\necho hi\n", false, false},
        {"a cut-off header", ElfWith(lib + "/ld.so", lib, "x.so").substr(0, 40), false, false},
    };
    for (const auto& c : cases) {
        // The same name is rewritten for each case. The temporary stream closes at the end of the
        // statement, so all the bytes are in the file before it is opened for reading.
        const fs::path file = fs::path(fRoot) / "image";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.image;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // New for each case, so paths collected from one image cannot decide the verdict on the
        // next.
        ElfLoadPaths loads;
        const auto why = [](const Platform::ErrorOr<void>& result) {
            return result.isError() ? result.error().context() : "";
        };
        const auto read = loads.read(fd);
        EXPECT_EQ(!read.isError(), c.reads) << c.name << ": " << why(read);
        if (c.reads) {
            const auto onlyRoots = loads.onlyRootsPlaces();
            EXPECT_EQ(!onlyRoots.isError(), c.onlyRoots) << c.name << ": " << why(onlyRoots);
        }
        ::close(fd);
    }
}

} // namespace
