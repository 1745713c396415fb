/*
 * Implements arrays as a vector of plain pointers plus the callbacks that retain, release,
 * describe and compare them. Mutable and immutable arrays share one struct and differ in a flag,
 * which the changing calls check through mutableArray. Each call first casts its reference, then
 * checks the index or range, and a breach ends the program instead of returning an error. Values
 * go in through retained() and leave through release(), so the two must stay paired in any new
 * call. Getters hand out values without retaining them.
 */
#include <CoreFoundation/CFArray.h>

#include "Internal/CFArrayImpl.h"
#include "Internal/CFStringImpl.h"

namespace {

// CFRetain aborts on NULL, so this callback cannot take a NULL value.
const void* retainType(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void releaseType(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

// The flag is checked at run time because a cast can turn a CFArrayRef into a CFMutableArrayRef.
// CF::fatal does not return, so callers can use the result directly.
__CFArray* mutableArray(CFMutableArrayRef array, const char* function) {
    __CFArray* a = CF::cast<__CFArray>(array, function);
    if (!a->fMutable) {
        CF::fatal(function, "changing an immutable array");
    }
    return a;
}

// The limit is exclusive. Calls that read or remove pass the count; insert and set pass the count
// plus one, which makes the position just past the end valid.
void checkIndex(const __CFArray& a, CFIndex idx, CFIndex limit, const char* function) {
    if (idx < 0 || idx >= limit) {
        CF::fatal(function, "index out of bounds");
    }
    (void)a;
}

// An empty range at the very end passes: {3, 0} is valid for an array of three values.
void checkRange(const __CFArray& a, CFRange range, const char* function) {
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > static_cast<CFIndex>(a.fValues.size())) {
        CF::fatal(function, "range out of bounds");
    }
}

// The copy takes over the source's callbacks and retains each value for itself, so either array
// can go first without harming the other.
__CFArray* copyOf(const __CFArray& source, bool isMutable) {
    auto* a = new __CFArray(&source.fCallBacks, isMutable);
    a->fValues.reserve(source.fValues.size());
    for (const void* value : source.fValues) {
        a->fValues.push_back(a->retained(value));
    }
    return a;
}

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainType, releaseType, CFCopyDescription,
                                                CFEqual};

__CFArray::~__CFArray() {
    for (const void* value : fValues) {
        release(value);
    }
}

// The cast relies on CFEqual having compared the type IDs already. Order counts, and this array's
// callbacks decide equality, not those of the other one.
bool __CFArray::equals(const Object& other) const {
    const auto& o = static_cast<const __CFArray&>(other);
    if (fValues.size() != o.fValues.size()) {
        return false;
    }
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        if (!valuesEqual(fValues[i], o.fValues[i])) {
            return false;
        }
    }
    return true;
}

// Puts each value on its own indented line with commas between them; an empty array gives "()".
// Without a description callback the value's address is printed.
std::string __CFArray::describe() const {
    std::string text = "(";
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        if (fCallBacks.copyDescription != nullptr) {
            // The callback hands over a reference, which is given back once the text is copied.
            CFStringRef description = fCallBacks.copyDescription(fValues[i]);
            text += description != nullptr ? CF::utf8(description) : "(null)";
            if (description != nullptr) {
                CFRelease(description);
            }
        } else {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%p", fValues[i]);
            text += buffer;
        }
    }
    return text + (fValues.empty() ? ")" : "\n)");
}

CFTypeID CFArrayGetTypeID() {
    return CF::kArrayTypeID;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    // NULL values are accepted for a count of zero only. Bad arguments give NULL here, not an
    // abort.
    if (numValues < 0 || (values == nullptr && numValues != 0)) {
        return nullptr;
    }
    auto* a = new __CFArray(callBacks, false);
    a->fValues.reserve(static_cast<std::size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i) {
        a->fValues.push_back(a->retained(values[i]));
    }
    return a;
}

// Makes a new array even from an immutable source, so the result has a reference count of its own.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    return copyOf(*CF::cast<__CFArray>(theArray, "CFArrayCreateCopy"), false);
}

// The capacity is ignored; the vector grows as values arrive.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    return new __CFArray(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray) {
    return copyOf(*CF::cast<__CFArray>(theArray, "CFArrayCreateMutableCopy"), true);
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    return static_cast<CFIndex>(CF::cast<__CFArray>(theArray, "CFArrayGetCount")->fValues.size());
}

// The value is borrowed: a caller that needs it after the array drops it or goes away must retain
// it.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const __CFArray* a = CF::cast<__CFArray>(theArray, "CFArrayGetValueAtIndex");
    checkIndex(*a, idx, static_cast<CFIndex>(a->fValues.size()), "CFArrayGetValueAtIndex");
    return a->fValues[static_cast<std::size_t>(idx)];
}

// The caller's buffer must hold range.length pointers. They are borrowed, and the first one lands
// at values[0] whatever range.location is.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    const __CFArray* a = CF::cast<__CFArray>(theArray, "CFArrayGetValues");
    checkRange(*a, range, "CFArrayGetValues");
    for (CFIndex i = 0; i < range.length; ++i) {
        values[i] = a->fValues[static_cast<std::size_t>(range.location + i)];
    }
}

// The index returned counts from the start of the array, not of the range: with range {2, 3}, a
// match on the second value searched gives 3.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* a = CF::cast<__CFArray>(theArray, "CFArrayGetFirstIndexOfValue");
    checkRange(*a, range, "CFArrayGetFirstIndexOfValue");
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (a->valuesEqual(a->fValues[static_cast<std::size_t>(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* a = CF::cast<__CFArray>(theArray, "CFArrayGetCountOfValue");
    checkRange(*a, range, "CFArrayGetCountOfValue");
    CFIndex count = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        count += a->valuesEqual(a->fValues[static_cast<std::size_t>(i)], value) ? 1 : 0;
    }
    return count;
}

// The range is checked once, before the first call, so the applier must not remove values from the
// array.
void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void* context) {
    const __CFArray* a = CF::cast<__CFArray>(theArray, "CFArrayApplyFunction");
    checkRange(*a, range, "CFArrayApplyFunction");
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        applier(a->fValues[static_cast<std::size_t>(i)], context);
    }
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    __CFArray* a = mutableArray(theArray, "CFArrayAppendValue");
    a->fValues.push_back(a->retained(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = mutableArray(theArray, "CFArrayInsertValueAtIndex");
    // An index equal to the count is allowed and appends.
    checkIndex(*a, idx, static_cast<CFIndex>(a->fValues.size()) + 1, "CFArrayInsertValueAtIndex");
    a->fValues.insert(a->fValues.begin() + idx, a->retained(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = mutableArray(theArray, "CFArraySetValueAtIndex");
    auto count = static_cast<CFIndex>(a->fValues.size());
    checkIndex(*a, idx, count + 1, "CFArraySetValueAtIndex");
    // The new value is retained before the old one is released. Setting a slot to the value it
    // already holds would otherwise risk destroying it when the array has the last reference.
    const void* kept = a->retained(value);
    if (idx == count) {
        a->fValues.push_back(kept);
        return;
    }
    const void* old = a->fValues[static_cast<std::size_t>(idx)];
    a->fValues[static_cast<std::size_t>(idx)] = kept;
    // Released last, when the slot already holds its replacement, because a release may run a
    // destructor or callback that looks at the array.
    a->release(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    __CFArray* a = mutableArray(theArray, "CFArrayRemoveValueAtIndex");
    checkIndex(*a, idx, static_cast<CFIndex>(a->fValues.size()), "CFArrayRemoveValueAtIndex");
    // The pointer is kept aside so that the value is out of the array before its release, which
    // may destroy it.
    const void* old = a->fValues[static_cast<std::size_t>(idx)];
    a->fValues.erase(a->fValues.begin() + idx);
    a->release(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    __CFArray* a = mutableArray(theArray, "CFArrayRemoveAllValues");
    std::vector<const void*> old;
    // After the swap the array is already empty while the releases run, so code they trigger never
    // meets a value that is gone.
    old.swap(a->fValues);
    for (const void* value : old) {
        a->release(value);
    }
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    const __CFArray* other = CF::cast<__CFArray>(otherArray, "CFArrayAppendArray");
    checkRange(*other, otherRange, "CFArrayAppendArray");
    // Works from a separate copy because both references may name the same array, whose storage
    // can move as it grows: appending all of (A, B) to itself gives (A, B, A, B). The appended
    // values are retained through the callbacks of theArray.
    std::vector<const void*> values(other->fValues.begin() + otherRange.location,
                                    other->fValues.begin() + otherRange.location +
                                        otherRange.length);
    for (const void* value : values) {
        CFArrayAppendValue(theArray, value);
    }
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2) {
    __CFArray* a = mutableArray(theArray, "CFArrayExchangeValuesAtIndices");
    auto count = static_cast<CFIndex>(a->fValues.size());
    checkIndex(*a, idx1, count, "CFArrayExchangeValuesAtIndices");
    checkIndex(*a, idx2, count, "CFArrayExchangeValuesAtIndices");
    // Both values stay in the array, so no reference changes hands. Equal indices leave it as it
    // was.
    std::swap(a->fValues[static_cast<std::size_t>(idx1)],
              a->fValues[static_cast<std::size_t>(idx2)]);
}
