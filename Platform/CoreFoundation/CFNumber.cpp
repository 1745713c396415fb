/*
 * Holds each number as a 64-bit signed integer or as a double, and converts on the way in and out.
 * Creation reduces the public type to one canonical type and widens the value into one of the two
 * forms. Reading reduces the requested type the same way, narrows the value into the caller's
 * memory and reports whether anything was lost. Equality and ordering stay in integer arithmetic
 * while both sides are integers, and go through long double otherwise. The two booleans are static
 * objects reached through a pair of global pointers.
 */
#include <CoreFoundation/CFNumber.h>

#include "Internal/CFNumberImpl.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Never destroyed: constants stay usable while other statics go at exit.
union BooleanStorage {
    __CFBoolean object;
    constexpr explicit BooleanStorage(bool value) : object(value) {}
    // A union does not destroy its members by itself, so this empty body means the destructor of
    // object is not run at exit.
    ~BooleanStorage() {}
};
// constinit rejects any initialisation that would have to run at start-up, so constructors of
// other statics can already use both booleans.
constinit BooleanStorage sTrue(true);
constinit BooleanStorage sFalse(false);

// The canonical storage type of each public number type; 0 for an unknown one.
CFNumberType canonicalType(CFNumberType type) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    // Creation and reading move eight bytes for this whole group, so long, CFIndex and NSInteger
    // must be 64 bits wide on the platform.
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        return 0;
    }
}

// Copying the bytes instead of dereferencing p means the caller's pointer needs no particular
// alignment.
template <typename T> T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void store(void* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// Integer to a signed integer of type T: cut to T's width; lossless when it is in range.
template <typename T> bool integerToInteger(SInt64 value, void* out) {
    // The cast keeps the low bits: 300 read as SInt8 stores 44, and the range test on the uncut
    // value returns false.
    store(out, static_cast<T>(value));
    return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

// Double to a signed integer of type T: truncated toward zero and cut to T's width; a value
// beyond 64 bits saturates. Lossless when nothing was cut.
template <typename T> bool floatToInteger(Float64 value, void* out) {
    // Casting NaN to an integer is undefined, so it is caught first and stored as 0.
    if (std::isnan(value)) {
        store(out, T(0));
        return false;
    }
    // 2^63 is exact as a double, while the largest SInt64 is not. Hence >= at the top but < at the
    // bottom, where -2^63 itself still fits.
    constexpr Float64 kTwo63 = 9223372036854775808.0;
    if (value >= kTwo63 || value < -kTwo63) {
        // Saturation goes to the limits of T: 1e19 read as SInt8 gives 127, while 300.0 passes
        // this test and is cut to 44 below.
        store(out, value > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
        return false;
    }
    auto whole = static_cast<SInt64>(value);
    bool fits = integerToInteger<T>(whole, out);
    // 2.5 stores 2 and fits, but 2.0 differs from 2.5, so the result is false.
    return fits && static_cast<Float64>(whole) == value;
}

bool toFloat32(const __CFNumber& n, void* out) {
    if (!n.fIsFloat) {
        auto f = static_cast<Float32>(n.fInteger);
        store(out, f);
        // Comparing the integer with f directly would convert it to float and hide the rounding:
        // 16777217 becomes 16777216 and would seem equal.
        return static_cast<long double>(f) == static_cast<long double>(n.fInteger);
    }
    // Converting a finite double beyond the float range is undefined, so the infinity is stored by
    // hand. A true infinity skips this branch and converts without loss.
    if (std::isfinite(n.fFloat) && std::fabs(n.fFloat) > FLT_MAX) {
        store(out, n.fFloat > 0 ? std::numeric_limits<Float32>::infinity()
                                : -std::numeric_limits<Float32>::infinity());
        return false;
    }
    auto f = static_cast<Float32>(n.fFloat);
    store(out, f);
    // NaN is unequal even to itself, so it needs its own test to count as lossless.
    return std::isnan(n.fFloat) || static_cast<Float64>(f) == n.fFloat;
}

bool toFloat64(const __CFNumber& n, void* out) {
    if (n.fIsFloat) {
        store(out, n.fFloat);
        return true;
    }
    auto d = static_cast<Float64>(n.fInteger);
    store(out, d);
    return static_cast<long double>(d) == static_cast<long double>(n.fInteger);
}

template <typename T> bool toInteger(const __CFNumber& n, void* out) {
    return n.fIsFloat ? floatToInteger<T>(n.fFloat, out) : integerToInteger<T>(n.fInteger, out);
}

// Where long double has at least 63 significant bits, both forms convert exactly, and an integer
// too large for a double is still told apart from its rounded neighbour.
long double asLongDouble(const __CFNumber& n) {
    return n.fIsFloat ? static_cast<long double>(n.fFloat) : static_cast<long double>(n.fInteger);
}

} // namespace

constinit const CFBooleanRef kCFBooleanTrue = &sTrue.object;
constinit const CFBooleanRef kCFBooleanFalse = &sFalse.object;

CFTypeID CFBooleanGetTypeID() {
    return CF::kBooleanTypeID;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return CF::cast<__CFBoolean>(boolean, "CFBooleanGetValue")->fValue;
}

bool __CFNumber::equals(const Object& other) const {
    // The cast is unchecked, so the caller must already know that other is a number. fType plays
    // no part: an SInt8 5 equals a double 5.0.
    const auto& o = static_cast<const __CFNumber&>(other);
    if (!fIsFloat && !o.fIsFloat) {
        return fInteger == o.fInteger;
    }
    if (fIsFloat && o.fIsFloat && std::isnan(fFloat) && std::isnan(o.fFloat)) {
        return true;
    }
    return asLongDouble(*this) == asLongDouble(o);
}

CFHashCode __CFNumber::hash() const {
    // Equal numbers hash alike: an integral double hashes as the integer.
    if (!fIsFloat) {
        return static_cast<CFHashCode>(fInteger);
    }
    if (std::isfinite(fFloat) && std::trunc(fFloat) == fFloat &&
        std::fabs(fFloat) < 9223372036854775808.0) {
        return static_cast<CFHashCode>(static_cast<SInt64>(fFloat));
    }
    return CF::hashBytes(&fFloat, sizeof fFloat);
}

std::string __CFNumber::describe() const {
    char buffer[64];
    if (fIsFloat) {
        // Seventeen significant digits are enough to read the same double back; 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", fFloat);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(fInteger));
    }
    return buffer;
}

CFTypeID CFNumberGetTypeID() {
    return CF::kNumberTypeID;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    CFNumberType type = canonicalType(theType);
    if (type == 0 || valuePtr == nullptr) {
        return nullptr;
    }
    switch (type) {
    case kCFNumberSInt8Type:
        return new __CFNumber(type, static_cast<SInt64>(load<SInt8>(valuePtr)));
    case kCFNumberSInt16Type:
        return new __CFNumber(type, static_cast<SInt64>(load<SInt16>(valuePtr)));
    case kCFNumberSInt32Type:
        return new __CFNumber(type, static_cast<SInt64>(load<SInt32>(valuePtr)));
    case kCFNumberSInt64Type:
        return new __CFNumber(type, load<SInt64>(valuePtr));
    case kCFNumberFloat32Type:
        return new __CFNumber(type, static_cast<Float64>(load<Float32>(valuePtr)));
    // Only kCFNumberFloat64Type is left here, since an unknown type returned above.
    default:
        return new __CFNumber(type, load<Float64>(valuePtr));
    }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    return CF::cast<__CFNumber>(number, "CFNumberGetType")->fType;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    default:
        return 8;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    return CF::cast<__CFNumber>(number, "CFNumberIsFloatType")->fIsFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const __CFNumber& n = *CF::cast<__CFNumber>(number, "CFNumberGetValue");
    if (valuePtr == nullptr) {
        return false;
    }
    switch (canonicalType(theType)) {
    case kCFNumberSInt8Type:
        return toInteger<SInt8>(n, valuePtr);
    case kCFNumberSInt16Type:
        return toInteger<SInt16>(n, valuePtr);
    case kCFNumberSInt32Type:
        return toInteger<SInt32>(n, valuePtr);
    case kCFNumberSInt64Type:
        return toInteger<SInt64>(n, valuePtr);
    case kCFNumberFloat32Type:
        return toFloat32(n, valuePtr);
    case kCFNumberFloat64Type:
        return toFloat64(n, valuePtr);
    // An unknown type leaves the destination untouched, unlike a lossy conversion, which writes
    // before it returns false.
    default:
        return false;
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    const __CFNumber& a = *CF::cast<__CFNumber>(number, "CFNumberCompare");
    const __CFNumber& b = *CF::cast<__CFNumber>(otherNumber, "CFNumberCompare");
    // Comparing two integers directly keeps the result exact whatever the width of long double.
    if (!a.fIsFloat && !b.fIsFloat) {
        return a.fInteger < b.fInteger
                   ? kCFCompareLessThan
                   : (a.fInteger > b.fInteger ? kCFCompareGreaterThan : kCFCompareEqualTo);
    }
    long double x = asLongDouble(a);
    long double y = asLongDouble(b);
    if (std::isnan(x) || std::isnan(y)) {
        // NaN sorts below every other number, and equal to itself.
        return std::isnan(x) == std::isnan(y)
                   ? kCFCompareEqualTo
                   : (std::isnan(x) ? kCFCompareLessThan : kCFCompareGreaterThan);
    }
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}
