#pragma once

// The alsa-lib objects the server holds: an open control handle of a sound card, and the
// element and event objects that alsa-lib allocates for its calls. Each is given back
// through alsa-lib when it goes.

#include <System/CHandle.h>
#include <System/ErrorOr.h>

#include <alsa/asoundlib.h>

namespace IOKitServer {

using AlsaControlHandle = Platform::CHandle<snd_ctl_t, snd_ctl_close>;
using AlsaElementID = Platform::CHandle<snd_ctl_elem_id_t, snd_ctl_elem_id_free>;
using AlsaElementInfo = Platform::CHandle<snd_ctl_elem_info_t, snd_ctl_elem_info_free>;
using AlsaElementValue = Platform::CHandle<snd_ctl_elem_value_t, snd_ctl_elem_value_free>;
using AlsaEvent = Platform::CHandle<snd_ctl_event_t, snd_ctl_event_free>;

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
