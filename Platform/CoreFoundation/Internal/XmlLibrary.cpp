#include "Internal/XmlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace CF {

namespace {

XmlLibrary* sLibrary = nullptr;
std::once_flag sLoaded;

} // namespace

const XmlLibrary* XmlLibrary::get() {
    std::call_once(sLoaded, [] {
        // Kept for the life of the process and never closed: trees and contexts of it
        // may outlive any owner here, and libxml2 keeps global state a reload would lose.
        static XmlLibrary library;
        library.load();
        sLibrary = &library;
    });
    return sLibrary->fHandle != nullptr ? sLibrary : nullptr;
}

const std::string& XmlLibrary::loadError() {
    get();
    return sLibrary->fError;
}

template <typename Function> bool XmlLibrary::resolve(Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(fHandle, name));
    if (function == nullptr) {
        fError = std::string("libxml2 has no ") + name;
    }
    return function != nullptr;
}

bool XmlLibrary::load() {
    // The soname alone: the library is looked for where the dynamic linker looks for the
    // libraries a program names, and nowhere else.
    void* handle = ::dlopen(VELTO_LIBXML2_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        fError = reason != nullptr ? reason : "libxml2 could not be loaded";
        return false;
    }
    fHandle = handle;
    decltype(&::xmlInitParser) initParser = nullptr;
    const bool resolved =
        resolve(initParser, "xmlInitParser") &&
        resolve(setGenericErrorFunc, "xmlSetGenericErrorFunc") &&
        resolve(createPushParserCtxt, "xmlCreatePushParserCtxt") &&
        resolve(ctxtUseOptions, "xmlCtxtUseOptions") && resolve(parseChunk, "xmlParseChunk") &&
        resolve(ctxtGetLastError, "xmlCtxtGetLastError") && resolve(stopParser, "xmlStopParser") &&
        resolve(freeDoc, "xmlFreeDoc") && resolve(freeParserCtxt, "xmlFreeParserCtxt") &&
        resolve(docGetRootElement, "xmlDocGetRootElement") && resolve(getLineNo, "xmlGetLineNo");
    if (!resolved) {
        ::dlclose(fHandle);
        fHandle = nullptr;
        return false;
    }
    // Once per process, before any parse, as libxml2 asks of threaded programs.
    initParser();
    return true;
}

} // namespace CF
