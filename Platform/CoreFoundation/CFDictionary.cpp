/*
 * Implements a hash map of untyped pointers whose ownership, equality and hashing are set by
 * callbacks given at creation. Insertions and replacements go through store, which keeps what the
 * retain callbacks return; the removal calls and the destructor give those references back through
 * the release callbacks. Lookups use the key callbacks by way of the map's own hash and equality
 * objects. Changing calls first pass mutableDictionary, and changes are finished in the map before
 * old objects are released, since a release can run foreign code.
 */
#include <CoreFoundation/CFDictionary.h>

#include <CoreFoundation/CFString.h>

#include "Internal/CFDictionaryImpl.h"
#include "Internal/CFStringImpl.h"

#include <algorithm>
#include <vector>

namespace {

const void* retainType(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void releaseType(CFAllocatorRef, const void* value) {
    CFRelease(value);
}
// A mutable string used as a key could change later and no longer match the hash it was stored
// under, so the dictionary keeps its own copy. Keys of other types are only retained.
const void* copyStringKey(CFAllocatorRef, const void* value) {
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    }
    return CFRetain(value);
}

// Stops the program when an immutable dictionary is about to be changed; function names the public
// call in the message.
__CFDictionary* mutableDictionary(CFMutableDictionaryRef dict, const char* function) {
    __CFDictionary* d = CF::cast<__CFDictionary>(dict, function);
    if (!d->fMutable) {
        CF::fatal(function, "changing an immutable dictionary");
    }
    return d;
}

// The copy takes its own references through the source's callbacks, so either dictionary can go
// first. The source's keys are already unique, so each emplace inserts and no reference is lost.
__CFDictionary* copyOf(const __CFDictionary& source, bool isMutable) {
    auto* d = new __CFDictionary(&source.fKeyCallBacks, &source.fValueCallBacks, isMutable);
    d->fEntries.reserve(source.fEntries.size());
    for (const auto& [key, value] : source.fEntries) {
        d->fEntries.emplace(d->retainedKey(key), d->retainedValue(value));
    }
    return d;
}

// Decides what happens by presence of the key: add acts only on absent keys, replace only on
// present ones, set on both.
enum class SetMode { add, set, replace };

void store(CFMutableDictionaryRef theDict, const void* key, const void* value, SetMode mode,
           const char* function) {
    __CFDictionary* d = mutableDictionary(theDict, function);
    auto found = d->fEntries.find(key);
    if (found == d->fEntries.end()) {
        if (mode != SetMode::replace) {
            // The retain callback may return another pointer, such as a copied string, so the map
            // must store its result and not the caller's key.
            const void* keptKey = d->retainedKey(key);
            d->fEntries.emplace(keptKey, d->retainedValue(value));
        }
        return;
    }
    // The entry already exists, so neither the key nor the value is retained here.
    if (mode == SetMode::add) {
        return;
    }
    // Retain the new value before releasing the old one: they may be the same object.
    const void* kept = d->retainedValue(value);
    const void* old = found->second;
    found->second = kept;
    // Comes last: the entry already holds the new value, so code run by the release finds no stale
    // pointer in the dictionary. The stored key stays the original one, even if the caller passed
    // an equal but different object.
    d->releaseValue(old);
}

} // namespace

// The initialisers are positional and must keep the order of the callback struct's fields; the
// leading 0 is the version.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainType, releaseType, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copyStringKey, releaseType, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainType, releaseType,
                                                                    CFCopyDescription, CFEqual};

// The callback tables are copied, so the caller's structs need not outlive this call; null tables
// become all-null callbacks. The map's hash and equality objects point at this object's
// fKeyCallBacks, so the dictionary must stay at its address.
__CFDictionary::__CFDictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                               const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable)
    : fKeyCallBacks(keyCallBacks != nullptr ? *keyCallBacks : CFDictionaryKeyCallBacks{}),
      fValueCallBacks(valueCallBacks != nullptr ? *valueCallBacks : CFDictionaryValueCallBacks{}),
      fMutable(isMutable), fEntries(0, KeyHash{&fKeyCallBacks}, KeyEqual{&fKeyCallBacks}) {}

// The released pointers stay in the map until it is destroyed, which neither hashes nor compares
// keys and so never follows them.
__CFDictionary::~__CFDictionary() {
    for (const auto& [key, value] : fEntries) {
        releaseValue(value);
        releaseKey(key);
    }
}

// Equal sizes plus a match for each of this side's keys are enough, because keys are unique. Keys
// are looked up with the other dictionary's callbacks, values compared with this one's.
bool __CFDictionary::equals(const Object& other) const {
    const auto& o = static_cast<const __CFDictionary&>(other);
    if (fEntries.size() != o.fEntries.size()) {
        return false;
    }
    for (const auto& [key, value] : fEntries) {
        auto found = o.fEntries.find(key);
        if (found == o.fEntries.end() || !valuesEqual(value, found->second)) {
            return false;
        }
    }
    return true;
}

std::string __CFDictionary::describe() const {
    auto describeOne = [](CFDictionaryCopyDescriptionCallBack callBack, const void* p) {
        // Without a description callback the pointer may lead to anything, so just its address is
        // printed.
        if (callBack == nullptr) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%p", p);
            return std::string(buffer);
        }
        CFStringRef text = callBack(p);
        std::string result = text != nullptr ? CF::utf8(text) : "(null)";
        // The callback hands over a string that is ours to release, once its text has been copied
        // into result.
        if (text != nullptr) {
            CFRelease(text);
        }
        return result;
    };
    std::vector<std::string> lines;
    for (const auto& [key, value] : fEntries) {
        lines.push_back("    " + describeOne(fKeyCallBacks.copyDescription, key) + " = " +
                        describeOne(fValueCallBacks.copyDescription, value) + ";\n");
    }
    // Hash order is arbitrary; sorting the finished lines makes the output independent of it.
    std::sort(lines.begin(), lines.end());
    std::string text = "{\n";
    for (const auto& line : lines) {
        text += line;
    }
    return text + "}";
}

CFTypeID CFDictionaryGetTypeID() {
    return CF::kDictionaryTypeID;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues != 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    // Starts out mutable so that store accepts it, and is frozen once filled. With keys A, B, A
    // and values 1, 2, 3 the later value wins: A = 3, B = 2, count 2.
    auto* d = new __CFDictionary(keyCallBacks, valueCallBacks, true);
    for (CFIndex i = 0; i < numValues; ++i) {
        store(d, keys[i], values[i], SetMode::set, "CFDictionaryCreate");
    }
    d->fMutable = false;
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    return copyOf(*CF::cast<__CFDictionary>(theDict, "CFDictionaryCreateCopy"), false);
}

// The capacity argument is ignored; the map grows as needed.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    return new __CFDictionary(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex,
                                                     CFDictionaryRef theDict) {
    return copyOf(*CF::cast<__CFDictionary>(theDict, "CFDictionaryCreateMutableCopy"), true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    return static_cast<CFIndex>(
        CF::cast<__CFDictionary>(theDict, "CFDictionaryGetCount")->fEntries.size());
}

// Keys are unique, so the count can only be 0 or 1.
CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

// Visits every entry, as values are not indexed; the cost grows with the size of the dictionary.
CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    const __CFDictionary* d = CF::cast<__CFDictionary>(theDict, "CFDictionaryGetCountOfValue");
    CFIndex count = 0;
    for (const auto& entry : d->fEntries) {
        count += d->valuesEqual(entry.second, value) ? 1 : 0;
    }
    return count;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    const __CFDictionary* d = CF::cast<__CFDictionary>(theDict, "CFDictionaryContainsKey");
    return d->fEntries.find(key) != d->fEntries.end();
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

// NULL can mean an absent key or a stored NULL; CFDictionaryGetValueIfPresent tells the two apart.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const void* value = nullptr;
    CFDictionaryGetValueIfPresent(theDict, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
    const __CFDictionary* d = CF::cast<__CFDictionary>(theDict, "CFDictionaryGetValueIfPresent");
    // A null key must not reach a hash callback such as CFHash, which expects an object. Without a
    // hash callback, null is just another address and is looked up normally.
    if (key == nullptr && d->fKeyCallBacks.hash != nullptr) {
        return false;
    }
    auto found = d->fEntries.find(key);
    if (found == d->fEntries.end()) {
        return false;
    }
    // The caller may pass NULL to test for presence alone. When the key is absent, *value is left
    // as it was, which is why CFDictionaryGetValue starts from nullptr.
    if (value != nullptr) {
        *value = found->second;
    }
    return true;
}

// Both arrays must have room for every entry. The pointers are not retained for the caller, and
// their order may differ after the dictionary changes.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    const __CFDictionary* d = CF::cast<__CFDictionary>(theDict, "CFDictionaryGetKeysAndValues");
    std::size_t i = 0;
    for (const auto& [key, value] : d->fEntries) {
        if (keys != nullptr) {
            keys[i] = key;
        }
        if (values != nullptr) {
            values[i] = value;
        }
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void* context) {
    const __CFDictionary* d = CF::cast<__CFDictionary>(theDict, "CFDictionaryApplyFunction");
    // Iterates over a snapshot, since an applier that adds or removes entries would invalidate the
    // map's iterators. The snapshot holds bare pointers and retains nothing.
    std::vector<std::pair<const void*, const void*>> entries(d->fEntries.begin(),
                                                             d->fEntries.end());
    for (const auto& [key, value] : entries) {
        applier(key, value, context);
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    store(theDict, key, value, SetMode::add, "CFDictionaryAddValue");
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    store(theDict, key, value, SetMode::set, "CFDictionarySetValue");
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    store(theDict, key, value, SetMode::replace, "CFDictionaryReplaceValue");
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    __CFDictionary* d = mutableDictionary(theDict, "CFDictionaryRemoveValue");
    if (key == nullptr && d->fKeyCallBacks.hash != nullptr) {
        return;
    }
    auto found = d->fEntries.find(key);
    if (found == d->fEntries.end()) {
        return;
    }
    // Both pointers are saved because erase destroys the entry. Erasing before releasing means
    // that a callback looking into the dictionary no longer finds it.
    const void* oldKey = found->first;
    const void* oldValue = found->second;
    d->fEntries.erase(found);
    d->releaseValue(oldValue);
    d->releaseKey(oldKey);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    __CFDictionary* d = mutableDictionary(theDict, "CFDictionaryRemoveAllValues");
    // The entries are moved out first, so release callbacks see an empty dictionary and can even
    // add to it without disturbing this loop. A moved-from map has unspecified content, hence the
    // clear.
    auto old = std::move(d->fEntries);
    d->fEntries.clear();
    for (const auto& [key, value] : old) {
        d->releaseValue(value);
        d->releaseKey(key);
    }
}
