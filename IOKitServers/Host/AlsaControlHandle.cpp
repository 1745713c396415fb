/*
 * Opens a card's control device by its number and wraps the raw handle in an owner that closes it,
 * or returns alsa-lib's error code.
 */
#include "AlsaControlHandle.h"

#include <string>

namespace IOKitServer {

Platform::ErrorOr<AlsaControlHandle> openAlsaControl(int card, bool blocking) {
    const std::string name = "hw:" + std::to_string(card);
    snd_ctl_t* handle = nullptr;
    const int result = snd_ctl_open(&handle, name.c_str(), blocking ? 0 : SND_CTL_NONBLOCK);
    if (result < 0) {
        return Platform::Error::fromCode(result, "cannot open " + name);
    }
    return AlsaControlHandle(handle);
}

} // namespace IOKitServer
