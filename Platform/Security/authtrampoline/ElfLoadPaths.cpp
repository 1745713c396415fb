#include "ElfLoadPaths.h"
#include "RootOnlyPath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

constexpr std::size_t kMaxProgramHeaders = 256;
constexpr std::size_t kMaxDynamicEntries = 65536;
constexpr std::size_t kMaxString = 4096;

bool readExactly(int fd, void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// A NUL-terminated string at `offset`, at most kMaxString bytes and not past `limit`.
bool readString(int fd, std::uint64_t offset, std::uint64_t limit, std::string* text) {
    if (offset >= limit) {
        return false;
    }
    char buffer[kMaxString];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - offset, sizeof(buffer)));
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (got <= 0) {
        return false;
    }
    const void* end = std::memchr(buffer, '\0', static_cast<std::size_t>(got));
    if (end == nullptr) {
        return false;
    }
    text->assign(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
    return true;
}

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

template <typename Header, typename Program, typename Dynamic>
bool ElfLoadPaths::readClass(int fd, std::string* why) {
    Header header{};
    if (!readExactly(fd, &header, sizeof(header), 0) || header.e_phentsize != sizeof(Program) ||
        header.e_phnum > kMaxProgramHeaders) {
        *why = "the tool's ELF header is damaged";
        return false;
    }
    std::vector<Program> programs(header.e_phnum);
    if (!programs.empty() &&
        !readExactly(fd, programs.data(), programs.size() * sizeof(Program), header.e_phoff)) {
        *why = "the tool's program headers are damaged";
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *why = "the tool cannot be examined";
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const Program* dynamic = nullptr;
    for (const Program& program : programs) {
        if (program.p_type == PT_INTERP) {
            if (!readString(fd, program.p_offset,
                            std::min<std::uint64_t>(fileSize, program.p_offset + program.p_filesz),
                            &interpreter) ||
                interpreter.empty()) {
                *why = "the tool's interpreter cannot be read";
                return false;
            }
        } else if (program.p_type == PT_DYNAMIC) {
            dynamic = &program;
        }
    }
    if (dynamic == nullptr) {
        return true;
    }
    const std::size_t count = dynamic->p_filesz / sizeof(Dynamic);
    if (count > kMaxDynamicEntries) {
        *why = "the tool's dynamic section is damaged";
        return false;
    }
    std::vector<Dynamic> entries(count);
    if (count > 0 && !readExactly(fd, entries.data(), count * sizeof(Dynamic), dynamic->p_offset)) {
        *why = "the tool's dynamic section is damaged";
        return false;
    }
    std::uint64_t tableAddress = 0;
    std::uint64_t tableSize = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> named; // tag, offset in the table
    for (const Dynamic& entry : entries) {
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
    if (named.empty()) {
        return true;
    }
    // The string table is found by its address in memory: the loaded segment that holds it
    // says where it lies in the file.
    std::uint64_t tableOffset = 0;
    bool placed = false;
    for (const Program& program : programs) {
        if (program.p_type == PT_LOAD && tableAddress >= program.p_vaddr &&
            tableAddress < program.p_vaddr + program.p_filesz) {
            tableOffset = tableAddress - program.p_vaddr + program.p_offset;
            placed = true;
            break;
        }
    }
    if (!placed || tableSize == 0) {
        *why = "the tool's string table cannot be found";
        return false;
    }
    const std::uint64_t tableEnd = std::min(fileSize, tableOffset + tableSize);
    for (const auto& [tag, offset] : named) {
        std::string text;
        if (!readString(fd, tableOffset + offset, tableEnd, &text)) {
            *why = "the tool's dynamic strings are damaged";
            return false;
        }
        if (tag == DT_NEEDED) {
            if (text.find('/') != std::string::npos) {
                namedLibraries.push_back(text);
            }
        } else {
            splitFolders(text, &searchFolders);
        }
    }
    return true;
}

bool ElfLoadPaths::read(int fd, std::string* why) {
    interpreter.clear();
    searchFolders.clear();
    namedLibraries.clear();
    unsigned char ident[EI_NIDENT] = {};
    if (!readExactly(fd, ident, sizeof(ident), 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        *why = "the tool is not an ELF program";
        return false;
    }
    const bool nativeOrder =
        ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
    if (!nativeOrder) {
        *why = "the tool is an ELF program of another byte order";
        return false;
    }
    if (ident[EI_CLASS] == ELFCLASS64) {
        return readClass<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd, why);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        return readClass<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd, why);
    }
    *why = "the tool is an ELF program of an unknown class";
    return false;
}

bool ElfLoadPaths::onlyRootsPlaces(std::string* why) const {
    std::string reason;
    std::vector<std::string> files = namedLibraries;
    if (!interpreter.empty()) {
        files.insert(files.begin(), interpreter);
    }
    for (const std::string& file : files) {
        const int fd = RootOnlyPath::open(file, &reason);
        struct stat status {};
        const bool regular = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!regular) {
            *why = "the tool loads " + file + ", which others than root can change: " + reason;
            return false;
        }
    }
    for (const std::string& folder : searchFolders) {
        if (folder.empty() || folder[0] != '/' || folder.find('$') != std::string::npos) {
            *why = "the tool looks for libraries in \"" + folder + "\"";
            return false;
        }
        if (!RootOnlyPath::isFolderOrAbsent(folder, &reason)) {
            *why = "the tool looks for libraries in " + folder +
                   ", which others than root can change: " + reason;
            return false;
        }
    }
    return true;
}

} // namespace Platform::Security
