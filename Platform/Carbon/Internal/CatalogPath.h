#pragma once

// Turns File Manager references and Unicode names into paths, and back.

#include <Carbon/Files.h>

#include <string>

namespace Platform::Carbon {

// The reference's path, or empty when the reference is null or holds no absolute path.
std::string PathOfRef(const FSRef* ref);

// noErr and *path = parent's path + "/" + the name in UTF-8, else bdNamErr (or paramErr
// for a null argument).
OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                std::string* path);

// noErr and *ref naming path, or bdNamErr when the path does not fit.
OSErr MakeRef(const std::string& path, FSRef* ref);

// Whether path's object lies directly in the folder that the test hook marks.
bool InFolderIgnoringOwnership(const std::string& path);

} // namespace Platform::Carbon
