#pragma once

// The restart request to systemd-logind on the system bus.

#include <System/MacTypes.h>

#include <cstdint>
#include <optional>

namespace Platform::Carbon {

// Asks logind to restart the machine. Without an answer to wait for (answerWithin empty),
// it returns once the request is on its way; otherwise it waits that many microseconds
// (UINT64_MAX: as long as it takes). See AESend for the results.
OSErr RequestRestart(bool interactive, std::optional<std::uint64_t> answerWithin);

} // namespace Platform::Carbon
