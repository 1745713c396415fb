#pragma once

// An owning pointer to a reference-counted NSObject: it holds exactly one reference
// and gives it back when it goes. A creation function that fails returns an empty one.

#include <cstddef>
#include <utility>

template <class T> class Retained {
public:
    Retained() = default;
    Retained(std::nullptr_t) {}
    Retained(const Retained& other) : fObject(other.fObject) { retainObject(); }
    Retained(Retained&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    template <class U>
    Retained(Retained<U>&& other) noexcept : fObject(other.leak()) {}
    template <class U> Retained(const Retained<U>& other) : fObject(other.get()) {
        retainObject();
    }
    ~Retained() { reset(); }

    Retained& operator=(Retained other) noexcept {
        std::swap(fObject, other.fObject);
        return *this;
    }

    // Takes over the reference the caller owns (the one a fresh object starts with).
    static Retained adopt(T* object) {
        Retained r;
        r.fObject = object;
        return r;
    }
    // Takes a reference of its own on an object that someone else owns.
    static Retained retain(T* object) {
        Retained r;
        r.fObject = object;
        r.retainObject();
        return r;
    }

    T* get() const { return fObject; }
    T* operator->() const { return fObject; }
    T& operator*() const { return *fObject; }
    explicit operator bool() const { return fObject != nullptr; }

    // Gives up ownership without releasing: the caller now owns the reference.
    T* leak() { return std::exchange(fObject, nullptr); }
    void reset() {
        if (T* object = std::exchange(fObject, nullptr)) {
            object->release();
        }
    }

private:
    void retainObject() {
        if (fObject) {
            fObject->retain();
        }
    }

    T* fObject = nullptr;
};

template <class T, class U> bool operator==(const Retained<T>& a, const Retained<U>& b) {
    return a.get() == b.get();
}
template <class T> bool operator==(const Retained<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}
