#pragma once

// The install manifest that `cmake --install` writes beside the uninstaller's bundle
// (cmake/VeltoManifest.cmake describes its lines), as the pruning tools read it. After an
// uninstall the script keeps it as "uninstalled-manifest", so that the tools that run
// after the script still know which programs and files were the product's.

#include <optional>
#include <string>
#include <vector>

namespace Velto {

struct ManifestFile {
    std::string component;
    std::string checksum;
    std::string path;
};

class InstallManifest {
public:
    // The folder that holds the bundle of the running program (`…/lib/velto` for
    // `…/lib/velto/Uninstaller.app/Contents/MacOS/<tool>`), or empty when the program does
    // not run from a bundle.
    static std::string folderOfRunningBundle();

    // Reads "install-manifest" in the folder, else "uninstalled-manifest". Empty with
    // `problem` unset when there is neither; empty with `problem` set when the file is not
    // a regular file owned by root or the caller and writable by its owner only, or cannot
    // be read.
    static std::optional<InstallManifest> find(const std::string& folder, std::string& problem);

    const std::string& path() const { return fPath; }
    const std::vector<ManifestFile>& files() const { return fFiles; }

private:
    std::string fPath;
    std::vector<ManifestFile> fFiles;
};

} // namespace Velto
