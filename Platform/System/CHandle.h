#pragma once

// Owns an object a C library made and gives it back through that library's own call when
// it goes: `CHandle<snd_ctl_t, snd_ctl_close>`, `CHandle<udev, udev_unref>`. Whatever the
// call returns (a status, the object, nothing) is of no use once the object is given
// back, and is dropped.

#include <memory>

namespace Platform {

template <auto Free> struct CFree {
    template <typename T> void operator()(T* object) const { (void)Free(object); }
};

template <typename T, auto Free> using CHandle = std::unique_ptr<T, CFree<Free>>;

} // namespace Platform
