/*
 * Finds application launches by polling: each handler's known processes are compared with the
 * current process list. InstallEventHandler records what runs already and puts the handler in a
 * table shared by all threads. RunApplicationEventLoop fetches its own thread's handlers on each
 * pass, takes the new processes for each and calls the handler through Deliver. The handler can
 * read the serial number with GetEventParameter and end the loop with QuitApplicationEventLoop.
 * The loop flags are per thread; the table is guarded by a lock.
 */
#include "Carbon/CarbonEvents.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Carbon/Internal/ProcessListing.h"

using Platform::Carbon::ListedProcess;
using Platform::Carbon::ProcessListing;

// Empty but complete, so that objects exist whose addresses can serve as references.
struct OpaqueEventTargetRef {};
struct OpaqueEventHandlerCallRef {};

struct OpaqueEventRef {
    EventClass eventClass;
    EventKind eventKind;
    ProcessSerialNumber process;
};

// One installed handler and the processes it has been told of (or that ran before it was
// installed).
struct OpaqueEventHandlerRef {
    // The installing thread; only a loop on this thread calls the handler.
    std::thread::id owner;
    EventHandlerUPP handler;
    void* userData;
    std::vector<EventTypeSpec> types;
    std::vector<ListedProcess> known;

    bool wants(EventClass eventClass, EventKind eventKind) const {
        return std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& type) {
            return type.eventClass == eventClass && type.eventKind == eventKind;
        });
    }

    // The listed processes it has not been told of yet; from now on they count as told.
    std::vector<ListedProcess> takeLaunches(const std::vector<ListedProcess>& listed) {
        // With known {A, B} and listed {B, C} this returns {C} and leaves known as {B, C}. A has
        // ended and is forgotten.
        std::vector<ListedProcess> launches;
        for (const ListedProcess& process : listed) {
            bool seen = std::any_of(known.begin(), known.end(),
                                    [&](const ListedProcess& k) { return k.sameProcess(process); });
            if (!seen) {
                launches.push_back(process);
            }
        }
        // Only the living stay known, so that the list does not grow.
        known = listed;
        return launches;
    }
};

namespace {

// How often a waiting loop looks at the process table.
constexpr int kWatchIntervalMilliseconds = 50;

OpaqueEventTargetRef gApplicationTarget;

// Every installed handler, of every thread.
class HandlerTable {
public:
    static HandlerTable& shared() {
        // Never destroyed: threads that end during exit still remove their handlers.
        static auto* table = new HandlerTable;
        return *table;
    }

    void add(std::shared_ptr<OpaqueEventHandlerRef> handler) {
        std::lock_guard<std::mutex> guard(fLock);
        fHandlers.push_back(std::move(handler));
    }

    // Returns a copy, so that the lock is free while handlers run: a handler may install another
    // one, which takes the same lock, and std::mutex is not recursive. The shared pointers keep
    // the handlers alive meanwhile.
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> ofThread(std::thread::id thread) {
        std::lock_guard<std::mutex> guard(fLock);
        std::vector<std::shared_ptr<OpaqueEventHandlerRef>> mine;
        for (const auto& handler : fHandlers) {
            if (handler->owner == thread) {
                mine.push_back(handler);
            }
        }
        return mine;
    }

    void removeThread(std::thread::id thread) {
        std::lock_guard<std::mutex> guard(fLock);
        std::erase_if(fHandlers, [&](const auto& handler) { return handler->owner == thread; });
    }

private:
    std::mutex fLock;
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> fHandlers;
};

// Per thread: whether its loop was told to end, and the removal of its handlers when the
// thread ends.
struct ThreadEventState {
    bool inLoop = false;
    bool quit = false;
    // Spares threads that installed no handler the locked pass over the table when they end.
    bool hasHandlers = false;
    ~ThreadEventState() {
        if (hasHandlers) {
            HandlerTable::shared().removeThread(std::this_thread::get_id());
        }
    }
};

thread_local ThreadEventState tState;

// The event and the call reference live in this stack frame, so a handler must not keep either
// pointer after it returns. Its result is ignored.
void Deliver(OpaqueEventHandlerRef& handler, const ListedProcess& process) {
    OpaqueEventRef event{kEventClassApplication, kEventAppLaunched,
                         Platform::Carbon::SerialNumberOf(process)};
    OpaqueEventHandlerCallRef call;
    handler.handler(&call, &event, handler.userData);
}

} // namespace

// A UPP is the plain function pointer here, so nothing is allocated.
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) {
    return userRoutine;
}

EventTargetRef GetApplicationEventTarget() {
    return &gApplicationTarget;
}

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef) {
    if (inTarget != &gApplicationTarget || inHandler == nullptr || inNumTypes == 0 ||
        inList == nullptr) {
        return paramErr;
    }
    auto handler = std::make_shared<OpaqueEventHandlerRef>();
    handler->owner = std::this_thread::get_id();
    handler->handler = inHandler;
    handler->userData = inUserData;
    handler->types.assign(inList, inList + inNumTypes);
    // What runs now is no launch; whatever appears from here on is.
    handler->known = ProcessListing::shared().current();
    // Makes the end of this thread remove the handler from the table, which would otherwise hold
    // it for good.
    tState.hasHandlers = true;
    HandlerTable::shared().add(handler);
    // The table keeps ownership; the reference stays valid until the installing thread ends.
    if (outRef != nullptr) {
        *outRef = handler.get();
    }
    return noErr;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData) {
    if (inEvent == nullptr) {
        return paramErr;
    }
    if (inName != kEventParamProcessID || inEvent->eventClass != kEventClassApplication ||
        inEvent->eventKind != kEventAppLaunched) {
        return eventParameterNotFoundErr;
    }
    if (inDesiredType != typeProcessSerialNumber && inDesiredType != typeWildCard) {
        return errAECoercionFail;
    }
    constexpr ByteCount size = sizeof(ProcessSerialNumber);
    // Checked before any output is written, so a failed call leaves all three untouched. The
    // buffer size counts only when there is a buffer: with a null outData, a size of 0 is
    // accepted.
    if (outData != nullptr && inBufferSize < size) {
        return paramErr;
    }
    if (outActualType != nullptr) {
        *outActualType = typeProcessSerialNumber;
    }
    if (outActualSize != nullptr) {
        *outActualSize = size;
    }
    if (outData != nullptr) {
        std::memcpy(outData, &inEvent->process, size);
    }
    return noErr;
}

void RunApplicationEventLoop() {
    tState.inLoop = true;
    tState.quit = false;
    while (!tState.quit) {
        // Fetched anew on each pass, so a handler installed by another handler joins in from the
        // next pass.
        auto handlers = HandlerTable::shared().ofThread(std::this_thread::get_id());
        if (!handlers.empty()) {
            std::vector<ListedProcess> listed = ProcessListing::shared().current();
            for (const auto& handler : handlers) {
                // Launches are taken whatever types the handler wants, which keeps its known list
                // current; wants() then decides about delivery.
                for (const ListedProcess& process : handler->takeLaunches(listed)) {
                    if (handler->wants(kEventClassApplication, kEventAppLaunched)) {
                        Deliver(*handler, process);
                    }
                    if (tState.quit) {
                        break;
                    }
                }
                if (tState.quit) {
                    break;
                }
            }
        }
        // With no descriptors poll is a plain sleep. It is skipped after a quit, so that the loop
        // ends without a last 50 ms.
        if (!tState.quit) {
            ::poll(nullptr, 0, kWatchIntervalMilliseconds);
        }
    }
    tState.inLoop = false;
    tState.quit = false;
}

void QuitApplicationEventLoop() {
    if (tState.inLoop) {
        tState.quit = true;
    }
}
