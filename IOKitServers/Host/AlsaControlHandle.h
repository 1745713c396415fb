#pragma once

// The alsa-lib objects the server holds: an open control handle of a sound card, and the
// element and event objects that alsa-lib allocates for its calls (allocateAlsaObject).
// Each is given back through alsa-lib when it goes.

#include <System/CHandle.h>
#include <System/ErrorOr.h>

#include <alsa/asoundlib.h>

namespace IOKitServer {

using AlsaControlHandle = Platform::CHandle<snd_ctl_t, snd_ctl_close>;

// Opens "hw:<card>"; `blocking` false opens it with SND_CTL_NONBLOCK.
Platform::ErrorOr<AlsaControlHandle> openAlsaControl(int card, bool blocking);

// One of alsa-lib's allocated objects (`allocate` is its …_malloc call); ENOMEM when
// alsa-lib could not allocate it.
template <auto Free, typename T>
Platform::ErrorOr<Platform::CHandle<T, Free>> allocateAlsaObject(int (*allocate)(T**)) {
    T* object = nullptr;
    if (const int result = allocate(&object); result < 0 || object == nullptr) {
        return Platform::Error::fromCode(result < 0 ? result : -ENOMEM, "cannot allocate");
    }
    return Platform::CHandle<T, Free>(object);
}

} // namespace IOKitServer
