/*
 * Checks how numbers convert between the types they are stored and requested in, and how they
 * compare. A table drives the conversions to integers: make stores a value in the given type,
 * CFNumberGetValue converts it into raw bytes, and read turns those bytes back into an integer for
 * comparison. The remaining tests cover floating point results, equality across types, unknown
 * types and the boolean constants.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// One row of the table: what is stored, what is asked for, whether the call should report an exact
// result, and the value it should write in either case.
struct Conversion {
    const char* name;
    CFNumberType storedType;
    double storedValue; // exactly representable in the stored type
    CFNumberType requestedType;
    bool lossless;
    std::int64_t converted; // the value the destination holds, as an integer
};

CFNumberRef make(CFNumberType type, double value) {
    std::int8_t i8 = static_cast<std::int8_t>(value);
    std::int16_t i16 = static_cast<std::int16_t>(value);
    std::int32_t i32 = static_cast<std::int32_t>(value);
    std::int64_t i64 = static_cast<std::int64_t>(value);
    float f = static_cast<float>(value);
    // CFNumberCreate reads as many bytes as the type says, so the pointer passed must be to a
    // variable of just that type. The default case stores the double itself.
    switch (type) {
    case kCFNumberSInt8Type:
        return CFNumberCreate(nullptr, type, &i8);
    case kCFNumberSInt16Type:
        return CFNumberCreate(nullptr, type, &i16);
    case kCFNumberSInt32Type:
        return CFNumberCreate(nullptr, type, &i32);
    case kCFNumberSInt64Type:
        return CFNumberCreate(nullptr, type, &i64);
    case kCFNumberFloat32Type:
        return CFNumberCreate(nullptr, type, &f);
    default:
        return CFNumberCreate(nullptr, type, &value);
    }
}

// Reads a value of the given width and widens it with its sign, so that the byte 0xC8 becomes -56.
// memcpy is used because the bytes need not be aligned for the type. Types without a case are read
// as 64 bits.
std::int64_t read(CFNumberType type, const unsigned char* p) {
    switch (type) {
    case kCFNumberSInt8Type: {
        std::int8_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case kCFNumberSInt16Type: {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case kCFNumberSInt32Type: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

TEST(CFNumber, GetValueReportsLossAndStillStoresTheConvertedValue) {
    // Integers that do not fit keep their low bits: 300 is 0x12C, whose low byte 0x2C is 44, and
    // 65535 is 0xFFFF, which is -1 in 16 bits. Floating values lose their fraction towards zero,
    // -2.75 giving -2, and stop at the limit of the type when too large, as 1e20 does.
    const Conversion table[] = {
        {"300 into SInt8 is cut to 44", kCFNumberSInt32Type, 300, kCFNumberSInt8Type, false, 44},
        {"300 into SInt16 fits", kCFNumberSInt32Type, 300, kCFNumberSInt16Type, true, 300},
        {"-1 stored as SInt8 into SInt8", kCFNumberSInt8Type, -1, kCFNumberSInt8Type, true, -1},
        {"-56 into SInt16", kCFNumberSInt8Type, -56, kCFNumberSInt16Type, true, -56},
        {"65535 into SInt16 is cut to -1", kCFNumberSInt32Type, 65535, kCFNumberSInt16Type, false,
         -1},
        {"-2 into SInt16", kCFNumberSInt16Type, -2, kCFNumberSInt16Type, true, -2},
        {"2^40 into SInt32 is cut to 0", kCFNumberSInt64Type, 1099511627776.0, kCFNumberSInt32Type,
         false, 0},
        {"2^40 into SInt64", kCFNumberSInt64Type, 1099511627776.0, kCFNumberSInt64Type, true,
         1099511627776},
        {"1.5 into SInt32 truncates", kCFNumberFloat64Type, 1.5, kCFNumberSInt32Type, false, 1},
        {"-2.75 into SInt8 truncates", kCFNumberFloat64Type, -2.75, kCFNumberSInt8Type, false, -2},
        {"42.0 into SInt8 is exact", kCFNumberFloat32Type, 42, kCFNumberSInt8Type, true, 42},
        {"1e20 into SInt64 saturates", kCFNumberFloat64Type, 1e20, kCFNumberSInt64Type, false,
         INT64_MAX},
        {"Char type is SInt8", kCFNumberSInt16Type, 200, kCFNumberCharType, false, -56},
        {"Int type is SInt32", kCFNumberSInt16Type, -200, kCFNumberIntType, true, -200},
    };
    for (const Conversion& c : table) {
        CFRef<CFNumberRef> n = CFRef<CFNumberRef>::adopt(make(c.storedType, c.storedValue));
        ASSERT_TRUE(n) << c.name;
        // Eight bytes hold the widest type in the table.
        unsigned char out[8] = {};
        EXPECT_EQ(static_cast<bool>(CFNumberGetValue(n.get(), c.requestedType, out)), c.lossless)
            << c.name;
        // read has no case for the C type names and would take 8 bytes for them, so they are
        // mapped to the types of fixed size first.
        CFNumberType readType = c.requestedType == kCFNumberCharType  ? kCFNumberSInt8Type
                                : c.requestedType == kCFNumberIntType ? kCFNumberSInt32Type
                                                                      : c.requestedType;
        EXPECT_EQ(read(readType, out), c.converted) << c.name;
    }
}

TEST(CFNumber, FloatingConversions) {
    double big = 16777217.0; // 2^24 + 1: not a float
    std::int32_t i = 16777217;
    CFRef<CFNumberRef> n =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i));
    float f = 0;
    EXPECT_FALSE(CFNumberGetValue(n.get(), kCFNumberFloat32Type, &f));
    // A float has 24 significant bits. 16777217 lies halfway between two floats and is rounded to
    // the even one, 16777216; a double holds it exactly.
    EXPECT_EQ(f, 16777216.0f);
    double d = 0;
    EXPECT_TRUE(CFNumberGetValue(n.get(), kCFNumberFloat64Type, &d));
    EXPECT_EQ(d, big);
    double third = 1.0 / 3;
    CFRef<CFNumberRef> t =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &third));
    // 1/3 as a double has more bits than a float can keep, so this counts as a loss even though
    // both types are floating.
    EXPECT_FALSE(CFNumberGetValue(t.get(), kCFNumberFloatType, &f));
    EXPECT_TRUE(CFNumberIsFloatType(t.get()));
    // Created as kCFNumberDoubleType, but reported under the name of fixed size.
    EXPECT_EQ(CFNumberGetType(t.get()), kCFNumberFloat64Type);
    double nan = std::nan("");
    CFRef<CFNumberRef> bad =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &nan));
    // Starts at 5, so the 0 checked below must have been written by the call, although it reports
    // failure.
    std::int32_t out = 5;
    EXPECT_FALSE(CFNumberGetValue(bad.get(), kCFNumberSInt32Type, &out));
    EXPECT_EQ(out, 0);
}

TEST(CFNumber, EqualityAcrossTypesAndUnknownTypes) {
    std::int8_t one8 = 1;
    double oneD = 1.0;
    CFRef<CFNumberRef> a =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt8Type, &one8));
    CFRef<CFNumberRef> b =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneD));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    // Equal objects must have equal hashes, or a dictionary could miss a key stored under another
    // number type. The hash therefore has to depend on the value and not on the stored type.
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    EXPECT_EQ(CFNumberCompare(a.get(), b.get(), nullptr), kCFCompareEqualTo);
    // An unknown type is refused when creating and, further down, when reading.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &one8), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt8Type, nullptr), nullptr);
    EXPECT_FALSE(CFNumberGetValue(a.get(), 99, &one8));
}

TEST(CFBoolean, ConstantsAreDistinctImmortalAndNotNumbers) {
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_NE(CFBooleanGetTypeID(), CFNumberGetTypeID());
    // Releases a reference the test does not own. For an ordinary object that would be an error;
    // the constant has to stay usable.
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
}

} // namespace
