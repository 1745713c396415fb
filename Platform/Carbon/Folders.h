#pragma once

// The Folder Manager: the standard folders of each folder domain, found (and on request
// created) by type. Where each folder lies on this system is listed in the README's
// section "Where files live".
//
// - The user domain follows $HOME, or, without one, the home of the effective user's
//   passwd entry. Its preferences folder is always <home>/.config, whatever the XDG
//   variables say, so that every process of a user, and root's daemon, agree on it.
// - Every machine-wide folder (shared user data, the local and the system domain) lies
//   below $PLATFORM_ROOT when that is set, so that tests and demos stay in a sandbox.
// - A lookup with createFolder creates the missing folders of the path. The shared
//   user-data folder is made 01777 (world-writable and sticky, whatever the umask), so
//   that a folder first made by root can be written by every user; the user's folders
//   are made 0700, the machine's 0755 (less the umask).
// - A symbolic link inside a world-writable folder is followed only when it belongs to
//   the caller or to that folder's owner; otherwise the lookup fails with permErr, so a
//   link planted in /tmp or /home/Shared cannot redirect where folders are made.

#include <Carbon/Files.h>

using FSVolumeRefNum = SInt16;

// Folder domains (passed where a volume reference number goes).
enum : FSVolumeRefNum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763,
};

// Folder types.
enum : OSType {
    kSharedUserDataFolderType = FOUR_CHAR_CODE("sdat"),
    kPreferencesFolderType = FOUR_CHAR_CODE("pref"),
    kDomainTopLevelFolderType = FOUR_CHAR_CODE("dtop"),
    kApplicationSupportFolderType = FOUR_CHAR_CODE("asup"),
    kTemporaryFolderType = FOUR_CHAR_CODE("temp"),
    kPreferencePanesFolderType = FOUR_CHAR_CODE("ppan"),
};

enum : Boolean {
    kDontCreateFolder = false,
    kCreateFolder = true,
};

// Finds the folder of folderType in the domain vRefNum and sets *foundRef to it.
//   fnfErr   the folder (or a folder above it) is missing and createFolder is false, the
//            folder type is unknown, or the user has no home
//   nsvErr   the network domain, which this system does not have
//   dirNFErr something on the path is not a folder
//   permErr, wPrErr, dskFulErr, bdNamErr, ioErr  the creation or the walk failed
//   paramErr foundRef is null
// *foundRef is set only on success.
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                   FSRef* foundRef);
