#pragma once

// An application bundle made for a test: <folder>/<Name>.app with an Info.plist (with or
// without a bundle identifier) and a copy of a program as Contents/MacOS/<Name>. A copy,
// not a link, so that the process's executable link names the bundle.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace TestSupport {

class TestBundle {
public:
    TestBundle(const std::filesystem::path& folder, const std::string& name,
               const std::optional<std::string>& identifier, const std::filesystem::path& program)
        : fPath(folder / (name + ".app")), fExecutable(fPath / "Contents" / "MacOS" / name) {
        std::filesystem::create_directories(fExecutable.parent_path());
        std::ofstream info(fPath / "Contents" / "Info.plist");
        info << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n<dict>\n"
                "\t<key>CFBundleExecutable</key>\n\t<string>"
             << name << "</string>\n";
        if (identifier) {
            info << "\t<key>CFBundleIdentifier</key>\n\t<string>" << *identifier << "</string>\n";
        }
        info << "</dict>\n</plist>\n";
        std::filesystem::copy_file(program, fExecutable,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    const std::filesystem::path& path() const { return fPath; }
    const std::filesystem::path& executable() const { return fExecutable; }

private:
    std::filesystem::path fPath;
    std::filesystem::path fExecutable;
};

} // namespace TestSupport
