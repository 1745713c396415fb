#pragma once

#include <System/ErrorOr.h>

#include <string>

namespace Platform::Foundation {

// The whole of a regular file (links followed). Opened without blocking, so a FIFO in its
// place cannot hang the reader; anything but a regular file is refused (EINVAL).
ErrorOr<std::string> ReadRegularFile(const std::string& path);

} // namespace Platform::Foundation
