#pragma once

// The readable dump of `plutil -p`: one value per line, nested by two spaces.

#include <CoreFoundation/CoreFoundation.h>

#include <string>

class PlistPrinter {
public:
    static std::string print(CFPropertyListRef plist);

private:
    explicit PlistPrinter(std::string& out) : fOut(out) {}
    void value(CFTypeRef object, int depth);
    void dictionary(CFDictionaryRef dict, int depth);
    void array(CFArrayRef array, int depth);
    void indent(int depth) { fOut.append(static_cast<std::size_t>(depth) * 2, ' '); }

    std::string& fOut;
};
