#include "Shared/Uninstallers/MoreIsBetter/MoreSecRepairedImage.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <System/FileDescriptor.h>
#include <System/SameBytes.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

using Platform::FileDescriptor;

namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr mode_t kRepairedMode =
    S_ISUID | S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// A name of a file in the folder itself.
bool PlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool HonoursSetUserID(int folder) {
    struct statvfs volume {};
    return ::fstatvfs(folder, &volume) == 0 && (volume.f_flag & ST_NOSUID) == 0;
}

// The folder only its owner can change, and in it one regular file of that owner's of the
// image's size.
bool LooksLikeTheCopy(const struct stat& folder, const struct stat& copy, off_t size) {
    return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           S_ISREG(copy.st_mode) && copy.st_nlink == 1 && copy.st_uid == folder.st_uid &&
           copy.st_size == size;
}

// The file at the place, checked to be the user's copy that the image was made from. Only
// a regular file is opened at all: opening a device can do things of its own.
int CheckCopy(int folder, const std::string& name, int image, struct stat* copy) {
    struct stat folderStatus {};
    struct stat imageStatus {};
    int err = MoreUNIXErrno(::fstat(folder, &folderStatus));
    if (err == 0) {
        err = MoreUNIXErrno(::fstat(image, &imageStatus));
    }
    if (err == 0) {
        err = MoreUNIXErrno(::fstatat(folder, name.c_str(), copy, AT_SYMLINK_NOFOLLOW));
    }
    if (err == 0 && !LooksLikeTheCopy(folderStatus, *copy, imageStatus.st_size)) {
        err = EPERM;
    }
    FileDescriptor fd;
    if (err == 0) {
        fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        err = MoreUNIXErrno(fd.get());
    }
    if (err == 0) {
        err = MoreUNIXErrno(::fstat(fd.get(), copy));
    }
    if (err == 0 && (!LooksLikeTheCopy(folderStatus, *copy, imageStatus.st_size) ||
                     !Platform::sameBytes(image, fd.get(), imageStatus.st_size))) {
        err = EPERM;
    }
    return err;
}

// A new file beside the copy that nobody else can have open; its name in *temporary.
int CreateBeside(int folder, const std::string& name, std::string* temporary, FileDescriptor* fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary =
            "." + name + ".repair." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd->reset(::openat(folder, temporary->c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
        if (fd->isValid()) {
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// The image with the copy's group and times, root-owned and set-user-ID (the owner first:
// a change of owner clears the set-user-ID bit).
int WriteRepaired(int target, int image, const struct stat& copy) {
    int err = MoreUNIXErrno(static_cast<int>(::lseek(image, 0, SEEK_SET)));
    if (err == 0) {
        err = MoreUNIXCopyDescriptorToDescriptor(image, target);
    }
    if (err == 0) {
        err = MoreUNIXErrno(::fchown(target, 0, copy.st_gid));
    }
    if (err == 0) {
        err = MoreUNIXErrno(::fchmod(target, kRepairedMode));
    }
    const timespec times[2] = {copy.st_atim, copy.st_mtim};
    if (err == 0) {
        err = MoreUNIXErrno(::futimens(target, times));
    }
    if (err == 0) {
        err = MoreUNIXErrno(::fsync(target));
    }
    return err;
}

} // namespace

bool MoreSecIsSealedImage(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & kAllSeals) == kAllSeals;
}

bool MoreSecRunsFromSealedImage(void) {
    FileDescriptor self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    return self.isValid() && MoreSecIsSealedImage(self.get());
}

int MoreSecInstallRepairedImage(int image, int folder, const char* place) {
    if (!MoreSecIsSealedImage(image) || folder < 0 || !PlainName(place) ||
        !HonoursSetUserID(folder)) {
        return EPERM;
    }
    const std::string name = place;
    struct stat copy {};
    int err = CheckCopy(folder, name, image, &copy);
    std::string temporary;
    FileDescriptor repaired;
    if (err == 0) {
        err = CreateBeside(folder, name, &temporary, &repaired);
    }
    if (err == 0) {
        err = WriteRepaired(repaired.get(), image, copy);
        if (err == 0) {
            err = MoreUNIXErrno(::renameat(folder, temporary.c_str(), folder, name.c_str()));
        }
        if (err != 0) {
            (void)::unlinkat(folder, temporary.c_str(), 0);
        }
    }
    return err;
}
