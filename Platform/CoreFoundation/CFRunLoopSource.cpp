/*
 * Creates sources and manages their life: a source holds either a file descriptor object or a
 * context, and its destructor gives back whichever it has. Signalling only sets a flag and wakes
 * nothing. Invalidation flips fValid, detaches the source under the run loop lock, then calls
 * cancel and drops the loops' references with the lock released.
 */
#include <CoreFoundation/CFRunLoop.h>

#include "Internal/CFFileDescriptorImpl.h"
#include "Internal/CFRunLoopImpl.h"
#include "Internal/CFRunLoopSourceImpl.h"

__CFRunLoopSource::__CFRunLoopSource(CFIndex order, __CFFileDescriptor* descriptor)
    : fOrder(order), fDescriptor(descriptor) {
    descriptor->retain();
}

__CFRunLoopSource::~__CFRunLoopSource() {
    if (fDescriptor != nullptr) {
        {
            std::lock_guard<std::mutex> guard(CF::runLoopLock());
            // The descriptor may point to another source by now; only a link to this one is
            // cleared.
            if (fDescriptor->fSource == this) {
                fDescriptor->fSource = nullptr;
            }
        }
        fDescriptor->release();
    } else if (fContext.release != nullptr) {
        fContext.release(fContext.info);
    }
}

CFTypeID CFRunLoopSourceGetTypeID() {
    return CF::kRunLoopSourceTypeID;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order,
                                         CFRunLoopSourceContext* context) {
    if (context == nullptr || context->version != 0) {
        return nullptr;
    }
    CFRunLoopSourceContext kept = *context;
    if (kept.retain != nullptr) {
        // retain may return a different pointer, and that one is what release gets later.
        kept.info = const_cast<void*>(kept.retain(kept.info));
    }
    return new __CFRunLoopSource(order, kept);
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) {
    return CF::cast<__CFRunLoopSource>(source, "CFRunLoopSourceGetOrder")->fOrder;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    CF::cast<__CFRunLoopSource>(source, "CFRunLoopSourceSignal")->fSignalled.store(true);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    __CFRunLoopSource* src = CF::cast<__CFRunLoopSource>(source, "CFRunLoopSourceInvalidate");
    if (!src->fValid.exchange(false)) {
        return;
    }
    src->retain(); // the loops' references may be the last ones
    std::vector<const CF::Object*> released;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        released = CF::detachSource(src);
    }
    if (src->fContext.cancel != nullptr && !released.empty()) {
        src->fContext.cancel(src->fContext.info, nullptr, nullptr);
    }
    CF::releaseAll(released);
    // This may destroy the source, and its destructor can take the run loop lock, so the lock must
    // be free here.
    src->release();
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    return CF::cast<__CFRunLoopSource>(source, "CFRunLoopSourceIsValid")->fValid.load();
}
