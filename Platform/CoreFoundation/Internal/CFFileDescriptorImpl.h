#pragma once

#include <CoreFoundation/CFFileDescriptor.h>

#include "Internal/CFRuntime.h"

#include <atomic>

struct __CFFileDescriptor final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kFileDescriptorTypeID;

    __CFFileDescriptor(int fd, bool closeOnInvalidate, CFFileDescriptorCallBack callout,
                       const CFFileDescriptorContext* context);
    ~__CFFileDescriptor() override;

    CFTypeID typeID() const override { return kTypeID; }

    const int fFd;
    const bool fCloseOnInvalidate;
    const CFFileDescriptorCallBack fCallout;
    const CFFileDescriptorContext fContext{};
    std::atomic<CFOptionFlags> fEnabled{0};
    std::atomic<bool> fValid{true};
    // The one run-loop source, not owned (it owns this object); guarded by the run-loop lock.
    __CFRunLoopSource* fSource = nullptr;
};
