/*
 * Lists the items of one folder through an iterator that keeps the folder's path beside an open
 * directory stream. Opening checks the arguments and creates the iterator, bulk reads then turn
 * directory entries into references and catalog information, and closing deletes it. The position
 * lives in the stream, so successive bulk calls continue where the last one stopped.
 */
#include "Carbon/Files.h"

#include "Carbon/Internal/CatalogPath.h"
#include "Carbon/Internal/FolderWalk.h"

#include <System/DirectoryListing.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

using Platform::Carbon::FileManagerErrorFromErrno;
using Platform::Carbon::MakeRef;
using Platform::Carbon::PathOfRef;

struct OpaqueFSIterator {
    std::string folder;
    Platform::DirectoryListing listing;
};

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
    std::string folder = PathOfRef(container);
    if (folder.empty() || iterator == nullptr || iteratorFlags != kFSIterateFlat) {
        return paramErr;
    }
    // The folder itself, never a link at its place.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is caught here because FileManagerErrorFromErrno would turn it into permErr; a
        // link in the folder's place counts as not being a folder.
        return errno == ENOTDIR || errno == ELOOP ? OSErr{dirNFErr}
                                                  : FileManagerErrorFromErrno(errno);
    }
    Platform::DirectoryListing listing(::fdopendir(fd));
    if (!listing) {
        // The descriptor still belongs to this function when fdopendir fails, so it is closed by
        // hand, and errno is saved first because close may change it.
        int error = errno;
        ::close(fd);
        return FileManagerErrorFromErrno(error);
    }
    *iterator = new OpaqueFSIterator{folder, std::move(listing)};
    return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
    if (iterator == nullptr) {
        return paramErr;
    }
    delete iterator;
    return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs,
                           HFSUniStr255* names) {
    if (iterator == nullptr || actualObjects == nullptr || containerChanged != nullptr ||
        specs != nullptr || names != nullptr ||
        (whichInfo != kFSCatInfoNone && catalogInfos == nullptr)) {
        return paramErr;
    }
    *actualObjects = 0;
    // A maximum of 0 never enters the loop and gives noErr with a count of 0.
    while (*actualObjects < maximumObjects) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end;
        // clearing it first tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(iterator->listing.get());
        if (entry == nullptr) {
            return errno != 0 ? FileManagerErrorFromErrno(errno) : OSErr{errFSNoMoreItems};
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // For the folder "/" the entry "etc" gives "/etc", not "//etc".
        std::string path = (iterator->folder == "/" ? "" : iterator->folder) + "/" + entry->d_name;
        FSRef ref{};
        if (OSErr err = MakeRef(path, &ref); err != noErr) {
            return err;
        }
        if (whichInfo != kFSCatInfoNone) {
            OSErr err = FSGetCatalogInfo(&ref, whichInfo, &catalogInfos[*actualObjects], nullptr,
                                         nullptr, nullptr);
            if (err != noErr) {
                return err;
            }
        }
        if (refs != nullptr) {
            refs[*actualObjects] = ref;
        }
        // Counted only once everything asked for is stored, so after an error the count still
        // covers just the complete items before it.
        ++*actualObjects;
    }
    return noErr;
}
