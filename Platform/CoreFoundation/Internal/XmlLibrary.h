#pragma once

// libxml2, loaded when the first property list is parsed rather than when the program
// starts. With it come ICU, zlib and liblzma: four libraries whose loading and relocation
// cost every start of every program about 0.4 ms, paid even by one that never parses a
// list (`veltoctl --version`, a status read from the device). The calls go through the
// table below; the library's types and structures are still those of its headers, and
// the soname loaded is the one the build was made against.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace CF {

class XmlLibrary {
public:
    // The process's one copy, loaded and initialised at the first call; NULL when the
    // library could not be loaded (the reason in loadError()). Safe from any thread.
    static const XmlLibrary* get();
    static const std::string& loadError();

    decltype(&::xmlSetGenericErrorFunc) setGenericErrorFunc = nullptr;
    decltype(&::xmlCreatePushParserCtxt) createPushParserCtxt = nullptr;
    decltype(&::xmlCtxtUseOptions) ctxtUseOptions = nullptr;
    decltype(&::xmlParseChunk) parseChunk = nullptr;
    decltype(&::xmlCtxtGetLastError) ctxtGetLastError = nullptr;
    decltype(&::xmlStopParser) stopParser = nullptr;
    decltype(&::xmlFreeDoc) freeDoc = nullptr;
    decltype(&::xmlFreeParserCtxt) freeParserCtxt = nullptr;
    decltype(&::xmlDocGetRootElement) docGetRootElement = nullptr;
    decltype(&::xmlGetLineNo) getLineNo = nullptr;

private:
    XmlLibrary() = default;
    bool load();
    template <typename Function> bool resolve(Function& function, const char* name);

    void* fHandle = nullptr;
    std::string fError;
};

} // namespace CF
