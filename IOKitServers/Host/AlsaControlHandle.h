#pragma once

// Owns one open ALSA control handle (snd_ctl_t) of a sound card and closes it when it
// goes.

#include <alsa/asoundlib.h>

#include <string>
#include <utility>

namespace IOKitServer {

class AlsaControlHandle {
public:
    AlsaControlHandle() = default;
    AlsaControlHandle(AlsaControlHandle&& other) noexcept
        : fHandle(std::exchange(other.fHandle, nullptr)) {}
    AlsaControlHandle& operator=(AlsaControlHandle&& other) noexcept;
    AlsaControlHandle(const AlsaControlHandle&) = delete;
    AlsaControlHandle& operator=(const AlsaControlHandle&) = delete;
    ~AlsaControlHandle();

    // Opens "hw:<card>"; `blocking` false opens it with SND_CTL_NONBLOCK. An invalid
    // handle and the error in words when the card cannot be opened.
    static AlsaControlHandle open(int card, bool blocking, std::string& error);

    snd_ctl_t* get() const { return fHandle; }
    explicit operator bool() const { return fHandle != nullptr; }

private:
    explicit AlsaControlHandle(snd_ctl_t* handle) : fHandle(handle) {}

    snd_ctl_t* fHandle = nullptr;
};

} // namespace IOKitServer
