#pragma once

// Failures travel through the library as the bare status value: an `int` for I/O Kit
// results, a `long` for the library's own and the Memory Manager's codes. Callers pick
// the overload by the type they pass, so a Memory Manager code (a 16-bit OSErr) must be
// widened to `long` explicitly; left alone it would promote to `int`.

namespace OV {

void ThrowIfErrorFunc(int status);
void ThrowIfErrorFunc(long status);
[[noreturn]] void ThrowErrorFunc(long status);

} // namespace OV
