#pragma once

// The object core behind every Core Foundation reference: a counted object with a type
// and its own equality, hash and description. Each public opaque type (__CFString …)
// derives from CF::Object; references convert to and from it by plain pointer casts,
// since Object is always the first and only base.

#include <CoreFoundation/CFBase.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

namespace CF {

enum TypeID : CFTypeID {
    kNullTypeID = 1,
    kBooleanTypeID,
    kNumberTypeID,
    kStringTypeID,
    kDataTypeID,
    kArrayTypeID,
    kDictionaryTypeID,
    kDateTypeID,
    kURLTypeID,
    kUUIDTypeID,
    kBundleTypeID,
    kRunLoopTypeID,
    kRunLoopSourceTypeID,
    kRunLoopTimerTypeID,
    kFileDescriptorTypeID,
    kLastTypeID = kFileDescriptorTypeID,
};

// What CFGetRetainCount reports for an object that lives for the whole program.
inline constexpr CFIndex kImmortalRetainCount = std::numeric_limits<CFIndex>::max();

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual CFTypeID typeID() const = 0;
    // Called only with an object of the same type.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const {
        return static_cast<CFHashCode>(reinterpret_cast<std::uintptr_t>(this));
    }
    // UTF-8 text for %@ and CFCopyDescription.
    virtual std::string describe() const;

    void retain() const {
        if (!fImmortal) {
            fRetainCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Takes a reference unless the object is already on its way out (count 0): for
    // objects found through a pointer that does not own them.
    bool tryRetain() const {
        if (fImmortal) {
            return true;
        }
        CFIndex count = fRetainCount.load(std::memory_order_relaxed);
        while (count > 0) {
            if (fRetainCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }
    // Destroys the object when the last reference goes.
    void release() const;
    CFIndex retainCount() const {
        return fImmortal ? kImmortalRetainCount : fRetainCount.load(std::memory_order_relaxed);
    }
    bool isImmortal() const { return fImmortal; }

protected:
    // Constant-initialisable, so that immortal constants are usable before main.
    constexpr explicit Object(bool immortal = false) : fImmortal(immortal) {}
    virtual ~Object() = default;

private:
    mutable std::atomic<CFIndex> fRetainCount{1};
    const bool fImmortal;
};

// The name of a type, such as "CFString".
const char* typeName(CFTypeID typeID);

// Stops the program with a message on standard error: the platform's reaction to a
// broken contract (a NULL object, a wrong type, a change to an immutable object).
[[noreturn]] void fatal(const char* function, const char* what);

// The object behind a reference; stops the program on NULL.
const Object* object(CFTypeRef cf, const char* function);

// The reference as the type T (a __CF… type); stops the program on NULL or another type.
template <typename T> T* cast(CFTypeRef cf, const char* function) {
    const Object* obj = object(cf, function);
    if (obj->typeID() != T::kTypeID) {
        fatal(function, "object of the wrong type");
    }
    return const_cast<T*>(static_cast<const T*>(obj));
}

// The reference as T when it is one, otherwise NULL.
template <typename T> const T* dynamicCast(CFTypeRef cf) {
    if (cf == nullptr) {
        return nullptr;
    }
    const auto* obj = static_cast<const Object*>(cf);
    return obj->typeID() == T::kTypeID ? static_cast<const T*>(obj) : nullptr;
}

inline CFHashCode hashBytes(const void* data, std::size_t length) {
    // FNV-1a: cheap and good enough for dictionary keys.
    std::uint64_t h = 14695981039346656037ULL;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        h = (h ^ p[i]) * 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}

} // namespace CF
