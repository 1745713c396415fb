/*
 * Reads an ELF program's headers through a descriptor, gathers the paths it names for the dynamic
 * loader, and then judges whether those paths lie where only root can change them. `read` checks
 * the identification bytes and picks the 32-bit or 64-bit layout for `readClass`, which fills the
 * three public fields. `onlyRootsPlaces` works from those fields alone and does not touch the
 * program again, so it must follow a successful `read`. On an object that has read nothing it
 * finds nothing to refuse and succeeds.
 */
#include "ElfLoadPaths.h"
#include "RootOnlyPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

// These limits bound what is allocated on the word of a file that may be damaged. At 16 bytes for
// a 64-bit dynamic entry, 65536 entries come to 1 MiB.
constexpr std::size_t kMaxProgramHeaders = 256;
constexpr std::size_t kMaxDynamicEntries = 65536;
constexpr std::size_t kMaxString = 4096;

// A short read counts as a failure, so a file cut off in the middle of a structure is refused
// instead of being used half filled. pread leaves the descriptor's own position alone, so reads
// can come in any order.
bool readExactly(int fd, void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// A refusal, with the reason the trampoline gives.
Error damaged(const std::string& why) {
    return Error::fromCode(ENOEXEC, why);
}

// A NUL-terminated string at `offset`, at most kMaxString bytes and not past `limit`.
ErrorOr<std::string> readString(int fd, std::uint64_t offset, std::uint64_t limit) {
    if (offset >= limit) {
        return damaged("a string beyond its table");
    }
    // Reads up to the limit in one go and looks for the terminator in what came back. With offset
    // 100 and limit 130 it asks for 30 bytes; a NUL at index 9 gives a string of 9 characters. A
    // string of 4096 characters or more finds no NUL in the buffer and is refused, not cut short.
    char buffer[kMaxString];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - offset, sizeof(buffer)));
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (got <= 0) {
        return damaged("a string that cannot be read");
    }
    const void* end = std::memchr(buffer, '\0', static_cast<std::size_t>(got));
    if (end == nullptr) {
        return damaged("a string without its end");
    }
    return std::string(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
}

// Empty pieces are kept: "/a::/b" gives "/a", "" and "/b", and an empty list gives one empty
// folder. They must not be dropped here, because the loader takes an empty entry for the working
// folder, and `onlyRootsPlaces` refuses it.
void splitFolders(const std::string& list, std::vector<std::string>* folders) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = list.find(':', at);
        folders->push_back(
            list.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) {
            return;
        }
        at = colon + 1;
    }
}

} // namespace

// The three types must be of the same ELF class, since the bytes of the file are read straight
// into them. The constants tested below are the same in both classes, so one body serves for both.
template <typename Header, typename Program, typename Dynamic>
ErrorOr<void> ElfLoadPaths::readClass(int fd) {
    Header header{};
    // The headers are read below as one packed array of Program, so an entry size other than that
    // of the structure would put each entry after the first in the wrong place.
    if (!readExactly(fd, &header, sizeof(header), 0) || header.e_phentsize != sizeof(Program) ||
        header.e_phnum > kMaxProgramHeaders) {
        return damaged("the tool's ELF header is damaged");
    }
    std::vector<Program> programs(header.e_phnum);
    if (!programs.empty() &&
        !readExactly(fd, programs.data(), programs.size() * sizeof(Program), header.e_phoff)) {
        return damaged("the tool's program headers are damaged");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return damaged("the tool cannot be examined");
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const Program* dynamic = nullptr;
    for (const Program& program : programs) {
        if (program.p_type == PT_INTERP) {
            // A failed read becomes an empty string here, so an unreadable interpreter and an
            // empty one end in the same refusal. An empty field must keep meaning that the program
            // has no interpreter, as `onlyRootsPlaces` skips it then.
            interpreter =
                readString(fd, program.p_offset,
                           std::min<std::uint64_t>(fileSize, program.p_offset + program.p_filesz))
                    .valueOr({});
            if (interpreter.empty()) {
                return damaged("the tool's interpreter cannot be read");
            }
        } else if (program.p_type == PT_DYNAMIC) {
            dynamic = &program;
        }
    }
    // Without a dynamic section there are no search folders or libraries to gather. This is a
    // success, and an interpreter found above is kept.
    if (dynamic == nullptr) {
        return {};
    }
    // The division drops an incomplete entry at the end: 470 bytes of 16-byte entries give 29, and
    // the last 6 bytes are not read.
    const std::size_t count = dynamic->p_filesz / sizeof(Dynamic);
    if (count > kMaxDynamicEntries) {
        return damaged("the tool's dynamic section is damaged");
    }
    std::vector<Dynamic> entries(count);
    if (count > 0 && !readExactly(fd, entries.data(), count * sizeof(Dynamic), dynamic->p_offset)) {
        return damaged("the tool's dynamic section is damaged");
    }
    std::uint64_t tableAddress = 0;
    std::uint64_t tableSize = 0;
    // Strings cannot be read during this pass, because the entries that place the table may come
    // after those that refer to it. The offsets are kept with their tags until the table is known.
    std::vector<std::pair<std::int64_t, std::uint64_t>> named; // tag, offset in the table
    for (const Dynamic& entry : entries) {
        // DT_NULL ends the section; entries after it are padding and mean nothing to the loader.
        if (entry.d_tag == DT_NULL) {
            break;
        }
        if (entry.d_tag == DT_STRTAB) {
            tableAddress = entry.d_un.d_ptr;
        } else if (entry.d_tag == DT_STRSZ) {
            tableSize = entry.d_un.d_val;
        } else if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH ||
                   entry.d_tag == DT_NEEDED) {
            named.emplace_back(entry.d_tag, entry.d_un.d_val);
        }
    }
    // A program that names nothing needs no string table, so a missing one is an error only after
    // this point.
    if (named.empty()) {
        return {};
    }
    // The string table is found by its address in memory: the loaded segment that holds it
    // says where it lies in the file.
    std::uint64_t tableOffset = 0;
    bool placed = false;
    for (const Program& program : programs) {
        // The test uses the size in the file, not the size in memory, because the part of a
        // segment beyond its file bytes has no place in the file. For a segment at address 0x3000
        // and file offset 0x2000, a table at 0x3400 lies at 0x3400 - 0x3000 + 0x2000 = 0x2400.
        if (program.p_type == PT_LOAD && tableAddress >= program.p_vaddr &&
            tableAddress < program.p_vaddr + program.p_filesz) {
            tableOffset = tableAddress - program.p_vaddr + program.p_offset;
            placed = true;
            break;
        }
    }
    if (!placed || tableSize == 0) {
        return damaged("the tool's string table cannot be found");
    }
    // The end is capped at the file's size, so a table size that claims too much does not let a
    // string start beyond the file.
    const std::uint64_t tableEnd = std::min(fileSize, tableOffset + tableSize);
    for (const auto& [tag, offset] : named) {
        auto read = readString(fd, tableOffset + offset, tableEnd);
        if (read.isError()) {
            return damaged("the tool's dynamic strings are damaged");
        }
        const std::string& text = *read;
        if (tag == DT_NEEDED) {
            // A bare name such as "libc.so.6" is left out, since the loader looks for it in
            // folders; a name with a slash is opened as it stands and so needs a check of its own.
            if (text.find('/') != std::string::npos) {
                namedLibraries.push_back(text);
            }
        } else {
            splitFolders(text, &searchFolders);
        }
    }
    return {};
}

// The fields are cleared first so that a second call does not mix two programs. After a failure
// they may hold part of the result and must not be used.
ErrorOr<void> ElfLoadPaths::read(int fd) {
    interpreter.clear();
    searchFolders.clear();
    namedLibraries.clear();
    unsigned char ident[EI_NIDENT] = {};
    if (!readExactly(fd, ident, sizeof(ident), 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return damaged("the tool is not an ELF program");
    }
    // The structures are read without swapping bytes, so a file of the other byte order would give
    // wrong numbers for its sizes and offsets.
    const bool nativeOrder =
        ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
    if (!nativeOrder) {
        return damaged("the tool is an ELF program of another byte order");
    }
    if (ident[EI_CLASS] == ELFCLASS64) {
        return readClass<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        return readClass<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd);
    }
    return damaged("the tool is an ELF program of an unknown class");
}

// Stops at the first refusal, with the interpreter checked before the libraries and the folders
// last. Files must exist, while a search folder may be absent.
ErrorOr<void> ElfLoadPaths::onlyRootsPlaces() const {
    std::vector<std::string> files = namedLibraries;
    if (!interpreter.empty()) {
        files.insert(files.begin(), interpreter);
    }
    for (const std::string& file : files) {
        const std::string refusal =
            "the tool loads " + file + ", which others than root can change";
        auto opened = RootOnlyPath::open(file);
        // A relative library path such as "lib/x.so" is refused here, as the walk accepts only
        // absolute ones. The walk also opens folders, which is why the type is tested afterwards.
        if (opened.isError()) {
            return opened.error().within(refusal);
        }
        struct stat status {};
        if (::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return Error::fromCode(EPERM, refusal + ": not a file");
        }
    }
    for (const std::string& folder : searchFolders) {
        // The loader replaces variables after a '$', so the folder it searches would not be the
        // one checked under this text: "/opt/$LIB" is refused although it is absolute.
        if (folder.empty() || folder[0] != '/' || folder.find('$') != std::string::npos) {
            return Error::fromCode(EPERM, "the tool looks for libraries in \"" + folder + "\"");
        }
        if (auto checked = RootOnlyPath::checkFolderOrAbsent(folder); checked.isError()) {
            return checked.error().within("the tool looks for libraries in " + folder +
                                          ", which others than root can change");
        }
    }
    return {};
}

} // namespace Platform::Security
