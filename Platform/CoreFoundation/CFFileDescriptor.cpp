/*
 * Wraps a native file descriptor so that run loops can watch it through a source. The wrapper
 * keeps a bare pointer to its source, while the source holds a reference to the wrapper, which
 * avoids a cycle. That pointer is read and set under the run loop lock; the enabled flags and the
 * validity flag are atomic. Invalidation detaches the source first and closes the descriptor
 * afterwards.
 */
#include <CoreFoundation/CFFileDescriptor.h>

#include "Internal/CFFileDescriptorImpl.h"
#include "Internal/CFRunLoopImpl.h"
#include "Internal/CFRunLoopSourceImpl.h"

#include <unistd.h>

namespace {

// Keeps what retain returns, which may differ from the info passed in. Without a retain callback
// the info pointer is stored as it is; without a context all fields are null.
CFFileDescriptorContext keptContext(const CFFileDescriptorContext* context) {
    if (context == nullptr) {
        return CFFileDescriptorContext{};
    }
    CFFileDescriptorContext kept = *context;
    if (kept.retain != nullptr) {
        kept.info = kept.retain(kept.info);
    }
    return kept;
}

} // namespace

__CFFileDescriptor::__CFFileDescriptor(int fd, bool closeOnInvalidate,
                                       CFFileDescriptorCallBack callout,
                                       const CFFileDescriptorContext* context)
    : fFd(fd), fCloseOnInvalidate(closeOnInvalidate), fCallout(callout),
      fContext(keptContext(context)) {}

__CFFileDescriptor::~__CFFileDescriptor() {
    // No source is left (a source holds a reference to this object), so only the
    // descriptor and the context remain to be given back.
    if (fValid.load() && fCloseOnInvalidate) {
        ::close(fFd);
    }
    // Balances the retain made in keptContext, and runs whether or not the descriptor was
    // invalidated earlier.
    if (fContext.release != nullptr) {
        fContext.release(fContext.info);
    }
}

CFTypeID CFFileDescriptorGetTypeID() {
    return CF::kFileDescriptorTypeID;
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
    // Refused before the context is retained, so the caller has nothing to undo.
    if (fd < 0) {
        return nullptr;
    }
    return new __CFFileDescriptor(fd, closeOnInvalidate, callout, context);
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
    return CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorGetNativeDescriptor")->fFd;
}

// Copies the struct without retaining info again, so info is not the caller's to release.
void CFFileDescriptorGetContext(CFFileDescriptorRef f, CFFileDescriptorContext* context) {
    *context = CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorGetContext")->fContext;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    __CFFileDescriptor* fd = CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorEnableCallBacks");
    // Set before the loops are woken, so a loop that wakes and reads the flags finds the new ones.
    // The flags add to those already enabled.
    fd->fEnabled.fetch_or(callBackTypes);
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    if (fd->fSource != nullptr) {
        CF::wakeLoopsHolding(fd->fSource);
    }
    CF::syncAllDrivers();
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    __CFFileDescriptor* fd = CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorDisableCallBacks");
    // Clears only the given types and leaves the others enabled. No loop is woken here, unlike
    // when enabling.
    fd->fEnabled.fetch_and(~callBackTypes);
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    CF::syncAllDrivers();
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
    __CFFileDescriptor* fd = CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorInvalidate");
    if (!fd->fValid.load()) {
        return;
    }
    // Invalidating the source can drop the last other reference to this object, which is still
    // needed below.
    fd->retain();
    __CFRunLoopSource* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        // fSource owns no reference, so the source may already be on its way out; tryRetain
        // secures it or fails. The lock is given up before the source is invalidated.
        if (fd->fSource != nullptr && fd->fSource->tryRetain()) {
            source = fd->fSource;
        }
    }
    if (source != nullptr) {
        CFRunLoopSourceInvalidate(source);
        source->release();
    }
    // The loops no longer watch the descriptor, so it may be closed now.
    if (fd->fValid.exchange(false) && fd->fCloseOnInvalidate) {
        ::close(fd->fFd);
    }
    fd->release();
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) {
    return CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorIsValid")->fValid.load();
}

// One live source serves the descriptor: a repeated call returns the same one with a further
// reference for the caller and ignores the new order. Each result must therefore be released.
CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f,
                                                       CFIndex order) {
    __CFFileDescriptor* fd = CF::cast<__CFFileDescriptor>(f, "CFFileDescriptorCreateRunLoopSource");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    if (fd->fSource != nullptr && fd->fSource->tryRetain()) {
        return fd->fSource;
    }
    auto* source = new __CFRunLoopSource(order, fd);
    // A source made for an already invalidated descriptor starts out invalid as well.
    if (!fd->fValid.load()) {
        source->fValid.store(false);
    }
    // Stored without a retain; the only reference goes to the caller.
    fd->fSource = source;
    return source;
}
