#pragma once

// What an IONotificationPortRef points at: the process's end of a channel on which the
// server posts matching notifications, the run-loop source that reads it, and the
// notifications asked for on it.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/client/ConnectionObject.h>
#include <IOKit/client/IteratorObject.h>
#include <IOKit/client/MasterPortObject.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/client/RegistryEntryObject.h>
#include <System/FileDescriptor.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

struct IONotificationPort {
public:
    IONotificationPort(uint64_t id, IOKitClient::Generation generation,
                       Platform::FileDescriptor channel)
        : fID(id), fGeneration(generation), fChannel(std::move(channel)) {}
    ~IONotificationPort();
    IONotificationPort(const IONotificationPort&) = delete;
    IONotificationPort& operator=(const IONotificationPort&) = delete;

    uint64_t id() const { return fID; }
    // The generation of the channel the port was made on.
    IOKitClient::Generation generation() const { return fGeneration; }
    CFRunLoopSourceRef runLoopSource();
    void add(uint64_t notification, std::weak_ptr<IOKitClient::IteratorObject> iterator,
             io_iterator_t name, IOServiceMatchingCallback callback, void* refCon);
    // Destroys the port now, or when the callback now running returns.
    void destroy();

private:
    struct Registration {
        std::weak_ptr<IOKitClient::IteratorObject> iterator;
        io_iterator_t name;
        IOServiceMatchingCallback callback;
        void* refCon;
    };

    static void readable(CFFileDescriptorRef descriptor, CFOptionFlags types, void* info);
    // Reads what has arrived; false once the server's end is gone.
    bool drain();
    void deliver(uint64_t notification, const std::vector<uint64_t>& ids);

    uint64_t fID;
    IOKitClient::Generation fGeneration;
    Platform::FileDescriptor fChannel;
    CFFileDescriptorRef fDescriptor = nullptr;
    CFRunLoopSourceRef fSource = nullptr;
    std::mutex fLock;
    std::map<uint64_t, Registration> fRegistrations;
    int fDispatching = 0;
    bool fDestroyRequested = false;
};
