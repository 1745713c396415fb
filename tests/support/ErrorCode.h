#pragma once

// The errno-like code a result failed with, 0 when it holds a value: lets a test compare
// what a call gave with the code it expects, one number for success and failure alike.

#include <System/ErrorOr.h>

namespace TestSupport {

template <typename T> int errorCodeOf(const Platform::ErrorOr<T>& result) {
    return result.isError() ? result.error().code() : 0;
}

} // namespace TestSupport
