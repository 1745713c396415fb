#include "AlsaControlHandle.h"

namespace IOKitServer {

AlsaControlHandle& AlsaControlHandle::operator=(AlsaControlHandle&& other) noexcept {
    if (this != &other) {
        if (fHandle != nullptr) {
            snd_ctl_close(fHandle);
        }
        fHandle = std::exchange(other.fHandle, nullptr);
    }
    return *this;
}

AlsaControlHandle::~AlsaControlHandle() {
    if (fHandle != nullptr) {
        snd_ctl_close(fHandle);
    }
}

AlsaControlHandle AlsaControlHandle::open(int card, bool blocking, std::string& error) {
    const std::string name = "hw:" + std::to_string(card);
    snd_ctl_t* handle = nullptr;
    const int result = snd_ctl_open(&handle, name.c_str(), blocking ? 0 : SND_CTL_NONBLOCK);
    if (result < 0) {
        error = "cannot open " + name + ": " + snd_strerror(result);
        return {};
    }
    return AlsaControlHandle(handle);
}

} // namespace IOKitServer
