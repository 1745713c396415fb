/*
 * Turns messages on a notification socket into iterator arrivals and user callbacks. The run-loop
 * source calls readable(), which has drain() read until the socket is empty and pass each
 * well-formed message to deliver(). That looks up the registration, queues the IDs in its iterator
 * and runs the callback when the iterator was armed. Registrations are guarded by fLock, which is
 * not held while a callback runs.
 */
#include <IOKit/client/NotificationPort.h>

#include <IOKit/client/IOKitConnection.h>
#include <IOKit/protocol/MessageReader.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <IOKit/protocol/ThreadScratch.h>

#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace {

struct ReceiveBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024);
};
struct ReceiveBufferTag;
using ReceiveBufferScratch = IOKitServer::ThreadScratch<ReceiveBuffer, ReceiveBufferTag>;

} // namespace

IONotificationPort::~IONotificationPort() {
    // Invalidated before release, because a run loop may still retain the source, while the
    // descriptor's context holds only a bare pointer to this port.
    if (fSource != nullptr) {
        CFRunLoopSourceInvalidate(fSource);
        CFRelease(fSource);
    }
    if (fDescriptor != nullptr) {
        CFFileDescriptorInvalidate(fDescriptor);
        CFRelease(fDescriptor);
    }
}

CFRunLoopSourceRef IONotificationPort::runLoopSource() {
    std::lock_guard lock(fLock);
    if (fSource != nullptr) {
        return fSource;
    }
    CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
    // The false keeps CoreFoundation from closing the socket on invalidation; fChannel still owns
    // it.
    fDescriptor = CFFileDescriptorCreate(nullptr, fChannel.get(), false, readable, &context);
    if (fDescriptor == nullptr) {
        return nullptr;
    }
    fSource = CFFileDescriptorCreateRunLoopSource(nullptr, fDescriptor, 0);
    // A CFFileDescriptor's callbacks are one-shot: this enables the first, and readable() enables
    // the next after a drain.
    CFFileDescriptorEnableCallBacks(fDescriptor, kCFFileDescriptorReadCallBack);
    return fSource;
}

void IONotificationPort::add(uint64_t notification,
                             std::weak_ptr<IOKitClient::IteratorObject> iterator,
                             io_iterator_t name, IOServiceMatchingCallback callback, void* refCon) {
    std::lock_guard lock(fLock);
    fRegistrations[notification] = Registration{std::move(iterator), name, callback, refCon};
}

void IONotificationPort::destroy() {
    // Inside a callback, deliver() and drain() are still on the stack and use this object, so only
    // the flag is set and readable() deletes the port afterwards.
    if (fDispatching > 0) {
        fDestroyRequested = true;
        return;
    }
    delete this;
}

void IONotificationPort::readable(CFFileDescriptorRef descriptor, CFOptionFlags, void* info) {
    auto* port = static_cast<IONotificationPort*>(info);
    ++port->fDispatching;
    const bool open = port->drain();
    --port->fDispatching;
    if (port->fDestroyRequested) {
        delete port;
        return;
    }
    // Once the server's end has gone the source stays quiet: no spinning on a
    // descriptor that is readable for ever.
    if (open) {
        CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    }
}

bool IONotificationPort::drain() {
    // The thread's buffer; one of its own only once that has gone (during teardown).
    std::optional<ReceiveBuffer> fallback;
    ReceiveBuffer* scratch = ReceiveBufferScratch::get();
    std::vector<uint8_t>& buffer = (scratch != nullptr ? *scratch : fallback.emplace()).bytes;
    for (;;) {
        const ssize_t length = ::recv(fChannel.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length == 0) {
            return false;
        }
        if (length < 0) {
            // An empty socket or an interrupted read keeps the source going; other errors silence
            // it just as end-of-file does.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        IOKitServer::MessageReader reader(buffer.data(), static_cast<size_t>(length));
        const auto header = reader.get<IOKitServer::NotificationMessage>();
        // A message that claims more entries than it carries is dropped whole.
        if (!reader.ok() || header.count != reader.remaining() / sizeof(uint64_t)) {
            continue;
        }
        std::vector<uint64_t> ids;
        // Bounded by the check above: a message in the 65536-byte buffer holds fewer than 8192
        // eight-byte IDs.
        ids.reserve(header.count);
        for (uint32_t i = 0; i < header.count; ++i) {
            ids.push_back(reader.get<uint64_t>());
        }
        if (reader.ok()) {
            deliver(header.notification, ids);
        }
        // A callback may have called destroy(), so messages still queued are left unread.
        if (fDestroyRequested) {
            return false;
        }
    }
}

void IONotificationPort::deliver(uint64_t notification, const std::vector<uint64_t>& ids) {
    Registration registration{};
    {
        std::lock_guard lock(fLock);
        const auto it = fRegistrations.find(notification);
        if (it == fRegistrations.end()) {
            return;
        }
        // Copied so that the lock can go before the callback runs; a callback that calls add()
        // would otherwise deadlock.
        registration = it->second;
    }
    const auto iterator = registration.iterator.lock();
    // The registration does not keep its iterator alive; an entry whose iterator has gone is
    // removed when its next message comes.
    if (!iterator) {
        std::lock_guard lock(fLock);
        fRegistrations.erase(notification);
        return;
    }
    if (iterator->arrive(ids) && registration.callback != nullptr) {
        registration.callback(registration.refCon, registration.name);
    }
}
