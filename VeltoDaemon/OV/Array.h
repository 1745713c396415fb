#pragma once

#include "VeltoDaemon/OV/HandleLocker.h"
#include "VeltoDaemon/OV/NewHandleInDefaultHeap.h"
#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <Carbon/Carbon.h>

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace OV {

// A small array of plain values kept in one relocatable block: a header, then the
// elements in index order. Every access to the bytes happens under a HandleLocker, since
// the block moves whenever it is resized unlocked. Indices are not checked.
template <typename T> class Array {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied bytewise");
    static_assert(alignof(T) <= 8, "elements follow an 8-byte header");

public:
    using Visitor = bool (*)(Array<T>& array, unsigned long index, T& element, unsigned long data);

    Array() : storage(NewHandleInDefaultHeap(kHeaderSize, true)), count(0) {}

    ~Array() {
        if (Header().shareCount > 0) {
            --Header().shareCount;
            return;
        }
        {
            HandleLocker lock(storage);
            count = 0;
        }
        DisposeHandle(storage);
    }

    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    unsigned long Count() const { return count; }

    unsigned long Append(const T& element) {
        CloneStorageIfNecessary();
        SetHandleSize(storage, static_cast<Size>(kHeaderSize + (count + 1) * sizeof(T)));
        ThrowIfErrorFunc(static_cast<long>(MemError()));
        {
            HandleLocker lock(storage);
            std::memcpy(ElementBytes(count), &element, sizeof(T));
        }
        return count++;
    }

    void Delete(unsigned long index) {
        CloneStorageIfNecessary();
        long result;
        {
            HandleLocker lock(storage);
            static const char kNothing = 0;
            result = Munger(storage, static_cast<long>(kHeaderSize + index * sizeof(T)), nullptr,
                            static_cast<long>(sizeof(T)), &kNothing, 0);
        }
        // A successful cut answers with an offset, which may be any size; only a negative
        // answer is a Memory Manager code.
        if (result < 0) {
            ThrowErrorFunc(static_cast<long>(static_cast<SInt16>(result)));
        }
        --count;
    }

    T operator[](unsigned long index) const {
        HandleLocker lock(storage);
        T element;
        std::memcpy(&element, ElementBytes(index), sizeof(T));
        return element;
    }

    bool Contains(const T& element) const {
        HandleLocker lock(storage);
        for (unsigned long index = count; index-- > 0;) {
            if (Equal(ElementAt(index), element)) {
                return true;
            }
        }
        return false;
    }

    void ForEach(Visitor visitor, unsigned long data) {
        if (data == 0) {
            data = reinterpret_cast<unsigned long>(this);
        }
        HandleLocker lock(storage);
        unsigned long n = count;
        for (unsigned long index = n; index-- > 0;) {
            Header().visitIndex = static_cast<std::uint32_t>(index);
            bool goOn;
            try {
                goOn = visitor(*this, index, ElementAt(index), data);
            } catch (...) {
                Header().visitIndex = 0;
                throw;
            }
            Header().visitIndex = 0;
            if (!goOn) {
                break;
            }
        }
    }

    // While other arrays share the block, the first change gives this array its own copy.
    void CloneStorageIfNecessary() {
        if (Header().shareCount == 0) {
            return;
        }
        Size size = GetHandleSize(storage);
        char** copy = DeduceHandleAllocator(storage)(size, false);
        {
            HandleLocker lock(storage);
            std::memcpy(*copy, *storage, static_cast<std::size_t>(size));
            --Header().shareCount;
        }
        storage = copy;
        Header().shareCount = 0;
        Header().visitIndex = 0;
    }

private:
    struct StorageHeader {
        std::uint32_t shareCount;
        std::uint32_t visitIndex;
    };
    static constexpr unsigned long kHeaderSize = sizeof(StorageHeader);

    // The header and the elements live in the block; these are valid only while it is locked
    // or not resized.
    StorageHeader& Header() const { return *reinterpret_cast<StorageHeader*>(*storage); }
    char* ElementBytes(unsigned long index) const {
        return *storage + kHeaderSize + index * sizeof(T);
    }
    T& ElementAt(unsigned long index) const { return *reinterpret_cast<T*>(ElementBytes(index)); }

    static bool Equal(const T& a, const T& b) {
        if constexpr (std::equality_comparable<T>) {
            return a == b;
        } else {
            return std::memcmp(&a, &b, sizeof(T)) == 0;
        }
    }

    char** storage;
    unsigned long count;
};

} // namespace OV
