// The XML reader. libxml2 does the XML; this file turns its tree into objects. Documents
// are parsed without network access, without loading the DTD and without substituting
// entities; a document that declares an entity, or uses one beyond the five predefined,
// is refused before anything is expanded.

#include <CoreFoundation/CFPropertyList.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>

#include "Internal/Base64.h"
#include "Internal/CFArrayImpl.h"
#include "Internal/CFDataImpl.h"
#include "Internal/CFDateImpl.h"
#include "Internal/CFDictionaryImpl.h"
#include "Internal/CFPropertyListLimits.h"
#include "Internal/CFStringImpl.h"
#include "Internal/ParsedPropertyLists.h"
#include "Internal/XmlLibrary.h"

#include <System/ErrorOr.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Platform::Error;
using Platform::ErrorOr;

// Owns the parser context and the document it builds.
class XmlDocument {
public:
    // Parses at once. Afterwards either error() is empty and document() holds the tree, or error()
    // gives the reason and document() is null. The bytes are only read during the constructor.
    XmlDocument(const UInt8* bytes, CFIndex length);
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    // The context does not free the tree it built, so both are freed here. When the library failed
    // to load, fXml is null, but so are both pointers, and neither call is made.
    ~XmlDocument() {
        if (fDocument != nullptr) {
            fXml->freeDoc(fDocument);
        }
        if (fContext != nullptr) {
            fXml->freeParserCtxt(fContext);
        }
    }

    xmlDocPtr document() const { return fDocument; }
    const std::string& error() const { return fError; }

private:
    // Takes the place of libxml2's own handler, so the declaration never enters the tree. Only a
    // flag is set here; the constructor turns it into an error once parseChunk has returned.
    static void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
        // The context was created without user data, so libxml2 passes the parser context itself
        // to the handlers. The XmlDocument is reached through _private.
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        auto* self = static_cast<XmlDocument*>(parser->_private);
        self->fEntityDeclared = true;
        self->fXml->stopParser(parser);
    }

    static void ignoreMessage(void*, const char*, ...) {}

    // Counts element depth as libxml2 builds the tree and stops it well before a deep
    // document could exhaust the stack: the walk below refuses depth past 512 anyway.
    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                             const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                             int attributeCount, int defaultedCount, const xmlChar** attributes) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        auto* self = static_cast<XmlDocument*>(parser->_private);
        // The count goes up before the test, so the first element has depth 1. Once over the
        // limit, the element is not passed on and no node is built for it.
        if (++self->fDepth > kMaximumElementDepth) {
            self->fTooDeep = true;
            self->fXml->stopParser(parser);
            return;
        }
        self->fStartElement(context, localName, prefix, uri, namespaceCount, namespaces,
                            attributeCount, defaultedCount, attributes);
    }
    static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        auto* self = static_cast<XmlDocument*>(parser->_private);
        --self->fDepth;
        self->fEndElement(context, localName, prefix, uri);
    }

    // <plist>, 512 levels of containers, and the leaves inside the deepest of them.
    static constexpr int kMaximumElementDepth = CF::kMaximumPropertyListDepth + 4;

    // libxml2's own tree-building handlers, saved before ours replace them. Ours must call them,
    // or the document would have no elements.
    startElementNsSAX2Func fStartElement = nullptr;
    endElementNsSAX2Func fEndElement = nullptr;
    int fDepth = 0;
    bool fTooDeep = false;

    // Null when the library could not be loaded. The initializer runs before the constructor body,
    // which tests it before any other use.
    const CF::XmlLibrary* fXml = CF::XmlLibrary::get();
    xmlParserCtxtPtr fContext = nullptr;
    xmlDocPtr fDocument = nullptr;
    bool fEntityDeclared = false;
    std::string fError;
};

XmlDocument::XmlDocument(const UInt8* bytes, CFIndex length) {
    if (fXml == nullptr) {
        fError = "the XML library could not be loaded: " + CF::XmlLibrary::loadError();
        return;
    }
    // The parser takes its lengths as int, so a longer document would be cut by the casts below.
    if (length > INT_MAX) {
        fError = "document too large";
        return;
    }
    // libxml2 reports some errors (bad encodings) on standard error whatever the parse
    // options say; the reasons reach our caller through the context instead.
    fXml->setGenericErrorFunc(nullptr, ignoreMessage);
    // The push parser, given the whole document in one chunk, reads it where it lies; the
    // memory reader copies and re-grows its input as it goes, about a third more work on
    // a file as small as the settings. The first four bytes go with the context, which
    // tells the encoding from them. No file name: the document has no place to resolve
    // anything against, and a name without a folder would cost a getcwd.
    const int head = length < 4 ? static_cast<int>(length) : 4;
    fContext = fXml->createPushParserCtxt(nullptr, nullptr, reinterpret_cast<const char*>(bytes),
                                          head, nullptr);
    if (fContext == nullptr) {
        fError = "out of memory";
        return;
    }
    // Must be set before parseChunk, because the handlers run inside that call and look up this
    // object through it.
    fContext->_private = this;
    fContext->sax->entityDecl = refuseEntity;
    // Save first, then replace: in the other order the saved pointers would be our own handlers,
    // which would then call themselves without end.
    fStartElement = fContext->sax->startElementNs;
    fEndElement = fContext->sax->endElementNs;
    fContext->sax->startElementNs = startElement;
    fContext->sax->endElementNs = endElement;
    // XML_PARSE_HUGE lifts libxml2's own depth limit of 256; ours (512) is checked below.
    // Without XML_PARSE_NOENT, DTDLOAD or DTDATTR nothing external is ever read.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE |
                  XML_PARSE_NOCDATA;
    fXml->ctxtUseOptions(fContext, options);
    // Continues after the bytes already given to the context; the last argument, 1, marks the end
    // of the input. A document of 4 bytes or fewer passes a length of 0 here, which still finishes
    // the parse.
    fXml->parseChunk(fContext, reinterpret_cast<const char*>(bytes) + head,
                     static_cast<int>(length) - head, 1);
    // The document is ours from here, whatever the parse found.
    fDocument = fContext->myDoc;
    // Cleared so that the tree has one owner, fDocument, which the destructor frees.
    fContext->myDoc = nullptr;
    // The two flags are tested first because a stopped parse also leaves an incomplete document,
    // and the general message would hide the real cause.
    if (fEntityDeclared) {
        fError = "entity declarations are not allowed";
    } else if (fTooDeep) {
        fError = "nesting deeper than 512 levels";
    } else if (fDocument == nullptr || !fContext->wellFormed) {
        const xmlError* error = fXml->ctxtGetLastError(fContext);
        fError = error != nullptr && error->message != nullptr
                     ? "line " + std::to_string(error->line) + ": " + error->message
                     : "not well-formed XML";
        // libxml2 ends its messages with a newline, which does not belong in an error string.
        while (!fError.empty() && fError.back() == '\n') {
            fError.pop_back();
        }
    }
    // A failed parse can leave a partial tree. Freeing it here keeps the rule that a document with
    // an error has no tree, so nobody walks half a document.
    if (!fError.empty() && fDocument != nullptr) {
        fXml->freeDoc(fDocument);
        fDocument = nullptr;
    }
}

// Compares the whole name and minds case, so <Dict> is not a "dict". Meant for element nodes,
// which have a name.
bool isName(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Null or empty text counts as white space, so an empty text node between elements is no error.
bool isWhiteSpace(const xmlChar* text) {
    for (; text != nullptr && *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return false;
        }
    }
    return true;
}

// Why the document is no property list, with the line where that shows.
Error failureAt(const xmlNode* node, const std::string& what) {
    return Error::fromCode(
        EINVAL, "line " + std::to_string(CF::XmlLibrary::get()->getLineNo(node)) + ": " + what);
}

// The next element among siblings, starting at node; only white space, comments and
// processing instructions may come between.
ErrorOr<const xmlNode*> nextElement(const xmlNode* node) {
    for (; node != nullptr; node = node->next) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            return node;
        case XML_TEXT_NODE:
            // Indentation between elements arrives as text nodes and is skipped;
            // <array>x<true/></array> fails here because of the x.
            if (!isWhiteSpace(node->content)) {
                return failureAt(node, "unexpected text");
            }
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        case XML_ENTITY_REF_NODE:
            return failureAt(node, "entity references are not allowed");
        default:
            return failureAt(node, "unexpected content");
        }
    }
    // Null without an error means that no element is left. Callers therefore check two things: TRY
    // passes on a failure, and a null node ends their loop or shows that something is missing.
    return nullptr;
}

// The text of a leaf element; any element inside it is an error.
ErrorOr<std::string> textOf(const xmlNode* element) {
    std::string text;
    for (const xmlNode* node = element->children; node != nullptr; node = node->next) {
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content != nullptr) {
                text += reinterpret_cast<const char*>(node->content);
            }
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        case XML_ENTITY_REF_NODE:
            return failureAt(node, "entity references are not allowed");
        default:
            return failureAt(node, "unexpected element inside <" +
                                       std::string(reinterpret_cast<const char*>(element->name)) +
                                       ">");
        }
    }
    return text;
}

// Returns a view into the argument, so the text must outlive the result. For " 42\n" first is 1
// and the last kept index is 2, which gives two characters, "42".
std::string_view trimmed(std::string_view text) {
    const char* space = " \t\n\r";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

class Reader {
public:
    explicit Reader(CFOptionFlags mutability) : fMutability(mutability) {}

    // An owned object.
    ErrorOr<CFTypeRef> object(const xmlNode* node, int depth) {
        if (isName(node, "dict")) {
            return dictionary(node, depth);
        }
        if (isName(node, "array")) {
            return array(node, depth);
        }
        if (isName(node, "string")) {
            return string(TRY(textOf(node)), node);
        }
        if (isName(node, "integer")) {
            return integer(node);
        }
        if (isName(node, "real")) {
            return real(node);
        }
        if (isName(node, "true") || isName(node, "false")) {
            // <true/> and <true> </true> are both accepted; <true>x</true> is not.
            if (!trimmed(TRY(textOf(node))).empty()) {
                return failureAt(node, "content inside a boolean");
            }
            return isName(node, "true") ? kCFBooleanTrue : kCFBooleanFalse;
        }
        if (isName(node, "date")) {
            CFAbsoluteTime at;
            if (!CF::parseISO8601(trimmed(TRY(textOf(node))), at)) {
                return failureAt(node, "malformed date");
            }
            return CFDateCreate(nullptr, at);
        }
        if (isName(node, "data")) {
            return data(node);
        }
        return failureAt(node, "unknown element <" +
                                   std::string(reinterpret_cast<const char*>(node->name)) + ">");
    }

private:
    // Any option other than immutable makes containers mutable, while strings and data need the
    // exact containers-and-leaves value. deepCopy reads the options the same way.
    bool mutableContainers() const { return fMutability != kCFPropertyListImmutable; }
    bool mutableLeaves() const { return fMutability == kCFPropertyListMutableContainersAndLeaves; }

    // Called before a container is created or its children are visited, which bounds the recursion
    // through object, dictionary and array.
    static ErrorOr<void> checkDepth(const xmlNode* node, int depth) {
        if (depth > CF::kMaximumPropertyListDepth) {
            return failureAt(node, "nesting deeper than 512 levels");
        }
        return {};
    }

    // Expects strict pairs of <key> and value element. The new dictionary is held by a CFRef while
    // it is filled, so each early return through TRY or failureAt releases it with the entries
    // added so far.
    ErrorOr<CFTypeRef> dictionary(const xmlNode* node, int depth) {
        TRY(checkDepth(node, depth));
        CFRef dict(new __CFDictionary(&kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks, true));
        // A borrowed pointer to the object that dict owns, used only to fill it.
        auto* d = static_cast<__CFDictionary*>(const_cast<void*>(dict.get()));
        const xmlNode* key = TRY(nextElement(node->children));
        while (key != nullptr) {
            if (!isName(key, "key")) {
                return failureAt(key, "expected <key> in <dict>");
            }
            // Any element is taken as the value here and object() judges it. Two keys in a row,
            // <key>a</key><key>b</key>, therefore fail with "unknown element <key>".
            const xmlNode* valueNode = TRY(nextElement(key->next));
            if (valueNode == nullptr) {
                return failureAt(key, "<key> without a value");
            }
            const std::string name = TRY(textOf(key));
            // Keys stay immutable even when mutable leaves are asked for: changing a key inside
            // the dictionary would change its hash and make its entry impossible to find.
            CFRef k(TRY(string(name, key, false)));
            CFRef v(TRY(object(valueNode, depth + 1)));
            // The dictionary retains both objects, and k and v then drop their own references.
            // When a key occurs twice, the later value replaces the earlier one.
            CFDictionarySetValue(d, k.get(), v.get());
            key = TRY(nextElement(valueNode->next));
        }
        // The dictionary is created mutable so that it can be filled, and gets the requested
        // mutability only when complete. array() and deepCopy follow the same order.
        d->fMutable = mutableContainers();
        return dict.release();
    }

    ErrorOr<CFTypeRef> array(const xmlNode* node, int depth) {
        TRY(checkDepth(node, depth));
        CFRef list(new __CFArray(&kCFTypeArrayCallBacks, true));
        auto* a = static_cast<__CFArray*>(const_cast<void*>(list.get()));
        for (const xmlNode* item = TRY(nextElement(node->children)); item != nullptr;
             item = TRY(nextElement(item->next))) {
            a->fValues.push_back(TRY(object(item, depth + 1))); // the array takes this reference
        }
        a->fMutable = mutableContainers();
        return list.release();
    }

    // leaf is false for dictionary keys, which must not become mutable whatever the options say.
    ErrorOr<CFTypeRef> string(const std::string& text, const xmlNode* node, bool leaf = true) {
        std::u16string chars;
        if (!CF::decodeUtf8(text, chars)) {
            return failureAt(node, "text is not UTF-8");
        }
        return CF::makeString(std::move(chars), leaf && mutableLeaves());
    }

    // Accepts decimal or 0x-prefixed digits with an optional sign. "-0x10" first loses its sign,
    // then its prefix, is read as 10 in base 16, and gives -16.
    static ErrorOr<CFTypeRef> integer(const xmlNode* node) {
        // Copied into a string because trimmed returns a view into a temporary that is gone after
        // this statement; digits then points into the copy.
        std::string text = std::string(trimmed(TRY(textOf(node))));
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        int base = 10;
        // from_chars does not take a 0x prefix itself, so it is cut off here. A bare "0x" is too
        // short for this test, is read as decimal, stops at the x and is refused as malformed.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        }
        unsigned long long magnitude = 0;
        // An unsigned target makes from_chars refuse a second sign, as in "--5". Comparing end
        // with the end of the text refuses trailing characters, as in "12a".
        auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return failureAt(node, "malformed integer");
        }
        constexpr unsigned long long kLimit = 9223372036854775807ULL;
        // The negative range reaches one further: 9223372036854775808 is accepted after a minus
        // sign and refused without one.
        if (magnitude > kLimit + (negative ? 1 : 0)) {
            return failureAt(node, "integer out of range");
        }
        // The subtraction is done unsigned, where wrapping is defined. Negating a signed value
        // would overflow for the smallest number, -9223372036854775808.
        SInt64 value =
            negative ? static_cast<SInt64>(0 - magnitude) : static_cast<SInt64>(magnitude);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }

    static ErrorOr<CFTypeRef> real(const xmlNode* node) {
        std::string text = std::string(trimmed(TRY(textOf(node))));
        std::string_view number = text;
        double value = 0;
        if (number == "+infinity" || number == "infinity" || number == "inf" || number == "+inf") {
            value = INFINITY;
        } else if (number == "-infinity" || number == "-inf") {
            value = -INFINITY;
        } else if (number == "nan") {
            value = NAN;
        } else {
            // from_chars accepts a leading minus but no plus, so the plus is removed first.
            if (!number.empty() && number.front() == '+') {
                number.remove_prefix(1);
            }
            auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), value);
            // A number too large for a double, such as 1e999, sets error and is refused; it does
            // not become infinity.
            if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
                return failureAt(node, "malformed real");
            }
        }
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    }

    ErrorOr<CFTypeRef> data(const xmlNode* node) {
        std::vector<UInt8> bytes;
        if (!CF::base64Decode(TRY(textOf(node)), bytes)) {
            return failureAt(node, "malformed base64 data");
        }
        return new __CFData(bytes.data(), static_cast<CFIndex>(bytes.size()), mutableLeaves());
    }

    // Releases an object unless given up, so that a parse that fails half-way leaks nothing.
    class CFRef {
    public:
        // Takes over the caller's reference without retaining, so pass only objects that the
        // caller owns.
        explicit CFRef(CFTypeRef object) : fObject(object) {}
        CFRef(const CFRef&) = delete;
        CFRef& operator=(const CFRef&) = delete;
        ~CFRef() {
            if (fObject != nullptr) {
                CFRelease(fObject);
            }
        }
        CFTypeRef get() const { return fObject; }
        // Gives the reference to the caller; the destructor then finds null and releases nothing.
        CFTypeRef release() {
            CFTypeRef object = fObject;
            fObject = nullptr;
            return object;
        }

    private:
        CFTypeRef fObject;
    };

    const CFOptionFlags fMutability;
};

// The one element that a <plist> holds, or the root itself for a bare value.
ErrorOr<const xmlNode*> topElement(const xmlNode* root) {
    if (!isName(root, "plist")) {
        return root;
    }
    const xmlNode* top = TRY(nextElement(root->children));
    if (top == nullptr) {
        return failureAt(root, "empty <plist>");
    }
    if (TRY(nextElement(top->next)) != nullptr) {
        return failureAt(root, "more than one object in <plist>");
    }
    return top;
}

// Looks only along the siblings it is given, not into their children. References inside elements
// are refused by nextElement and textOf as the reader meets them.
ErrorOr<void> refuseEntityReferences(const xmlNode* node) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_ENTITY_DECL) {
            return failureAt(node, "entity references are not allowed");
        }
    }
    return {};
}

// The document's one object, owned by the caller.
ErrorOr<CFPropertyListRef> objectOf(xmlDocPtr document, CFOptionFlags mutability) {
    const xmlNode* root = CF::XmlLibrary::get()->docGetRootElement(document);
    if (root == nullptr) {
        return Error::fromCode(EINVAL, "no root element");
    }
    TRY(refuseEntityReferences(document->children));
    return Reader(mutability).object(TRY(topElement(root)), 0);
}

// libxml2's messages may quote bytes of the input that are not UTF-8.
CFStringRef reasonString(std::string reason) {
    if (CFStringRef made = CF::makeString(reason)) {
        return made;
    }
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            c = '?';
        }
    }
    return CF::makeString(reason);
}

} // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString) {
    // Cleared first, so that the successful returns below leave null behind and a caller never
    // sees an old pointer.
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    std::string error;
    if (xmlData == nullptr) {
        error = "no data";
    } else {
        const __CFData* data = CF::cast<__CFData>(xmlData, "CFPropertyListCreateFromXMLData");
        // Mutable results belong to their caller alone, so only immutable ones are shared.
        const bool shareable = mutabilityOption == kCFPropertyListImmutable;
        auto& parsedBefore = CF::ParsedPropertyLists::shared();
        if (shareable) {
            // Looked up by the document's bytes. A hit returns before an XmlDocument exists, so
            // nothing is parsed.
            if (CFPropertyListRef parsed = parsedBefore.copy(data->bytes(), data->length())) {
                return parsed;
            }
        }
        XmlDocument document(data->bytes(), data->length());
        error = document.error();
        if (error.empty()) {
            auto parsed = objectOf(document.document(), mutabilityOption);
            if (!parsed.isError()) {
                // Only successful results are kept; malformed data is parsed again on each call
                // and gives its reason each time.
                if (shareable) {
                    parsedBefore.keep(data->bytes(), data->length(), *parsed);
                }
                return *parsed;
            }
            error = parsed.error().context();
        }
    }
    // Only failures get here, each with its reason in error. The string is made only when the
    // caller asked for it.
    if (errorString != nullptr) {
        *errorString = reasonString(error);
    }
    return nullptr;
}

namespace {

// Returns an owned copy, or null when the nesting passes the limit or an object is of no
// property-list type. A null from any level makes each level above release its partial container
// and return null too.
CFTypeRef deepCopy(CFTypeRef object, CFOptionFlags mutability, int depth) {
    if (depth > CF::kMaximumPropertyListDepth) {
        return nullptr;
    }
    bool containers = mutability != kCFPropertyListImmutable;
    bool leaves = mutability == kCFPropertyListMutableContainersAndLeaves;
    switch (CFGetTypeID(object)) {
    case CF::kStringTypeID:
        return CF::makeString(static_cast<const __CFString*>(object)->fChars, leaves);
    case CF::kDataTypeID: {
        const auto* d = static_cast<const __CFData*>(object);
        return new __CFData(d->bytes(), d->length(), leaves);
    }
    // These objects cannot be changed, so another reference serves as a copy even when mutable
    // leaves are asked for.
    case CF::kNumberTypeID:
    case CF::kBooleanTypeID:
    case CF::kDateTypeID:
        return CFRetain(object);
    case CF::kArrayTypeID: {
        auto* a = new __CFArray(&kCFTypeArrayCallBacks, true);
        for (const void* value : static_cast<const __CFArray*>(object)->fValues) {
            CFTypeRef copy = deepCopy(value, mutability, depth + 1);
            if (copy == nullptr) {
                CFRelease(a);
                return nullptr;
            }
            // Stored directly, so the array takes over the reference that deepCopy returned; a
            // further CFRelease of copy would be one too many.
            a->fValues.push_back(copy);
        }
        a->fMutable = containers;
        return a;
    }
    case CF::kDictionaryTypeID: {
        // The copy gets the standard callbacks for Core Foundation objects, whichever ones the
        // source dictionary was created with.
        auto* d = new __CFDictionary(&kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks, true);
        for (const auto& [key, value] : static_cast<const __CFDictionary*>(object)->fEntries) {
            // A key that is not a string gives null and fails the whole copy. String keys are
            // copied as immutable, for the same reason as in the reader.
            CFTypeRef k = CF::dynamicCast<__CFString>(key) != nullptr
                              ? deepCopy(key, kCFPropertyListImmutable, depth + 1)
                              : nullptr;
            CFTypeRef v = k != nullptr ? deepCopy(value, mutability, depth + 1) : nullptr;
            // Covers both failures, because v is also null when k is. If only the value failed, k
            // is still ours and has to be released.
            if (v == nullptr) {
                if (k != nullptr) {
                    CFRelease(k);
                }
                CFRelease(d);
                return nullptr;
            }
            CFDictionarySetValue(d, k, v);
            // Unlike the array's direct push, CFDictionarySetValue retains for itself, so the two
            // references made here must be dropped or they would leak.
            CFRelease(k);
            CFRelease(v);
        }
        d->fMutable = containers;
        return d;
    }
    default:
        return nullptr;
    }
}

} // namespace

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    // deepCopy asks the object for its type at once, so null has to be turned away here.
    if (propertyList == nullptr) {
        return nullptr;
    }
    return deepCopy(propertyList, mutabilityOption, 0);
}
