#pragma once

#include <optional>
#include <string>

namespace Platform::Foundation {

// The whole of a regular file (links followed), or nullopt. Opened without blocking, so a
// FIFO in its place cannot hang the reader; anything but a regular file is refused.
std::optional<std::string> ReadRegularFile(const std::string& path);

} // namespace Platform::Foundation
