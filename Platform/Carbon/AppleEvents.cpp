/*
 * Keeps descriptors and events as heap storage and turns one kind of sent event into a restart
 * request. AECreateDesc copies the caller's bytes, AECreateAppleEvent copies that target data next
 * to the event's class and ID, and AESend reads it back. AESend narrows down in steps: arguments,
 * descriptor, target type, target process, then event; what passes goes to RequestRestart. The
 * storage belongs to its descriptor until AEDisposeDesc frees it.
 */
#include "Carbon/AppleEvents.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "Carbon/Internal/LogindRestart.h"
#include "Carbon/Internal/ProcessTable.h"
#include "Carbon/MacMemory.h"

// A descriptor's data; for an event also its class, ID and a copy of its target.
struct OpaqueAEDataStorageType {
    // Stays empty in an event, which uses the fields below.
    std::vector<unsigned char> bytes;
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    DescType targetType = typeNull;
    std::vector<unsigned char> target;
};

namespace {

// Integer division gives 16666, so a tick is slightly short: the default 3600 ticks come to
// 59,997,600 microseconds.
constexpr std::uint64_t kMicrosecondsPerTick = 1000000 / 60;
constexpr SInt32 kDefaultTimeoutTicks = 60 * 60;

// Reads the target as a serial number. The caller must have checked that it holds
// sizeof(ProcessSerialNumber) bytes, as AESend does.
bool IsSystemProcess(const std::vector<unsigned char>& target) {
    ProcessSerialNumber psn{};
    std::memcpy(&psn, target.data(), sizeof(psn));
    return psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kSystemProcess;
}

OSErr TargetResult(const std::vector<unsigned char>& target) {
    ProcessSerialNumber psn{};
    std::memcpy(&psn, target.data(), sizeof(psn));
    // No application here answers Apple events.
    if (Platform::Carbon::FindProcess(psn)) {
        return errAEEventNotHandled;
    }
    return procNotFound;
}

// Microseconds to wait for the answer; empty when none is awaited.
std::optional<std::uint64_t> AnswerWait(AESendMode sendMode, SInt32 timeOutInTicks) {
    // kAEWaitReply is both low bits together, so a plain nonzero test would also match kAENoReply
    // (1) and kAEQueueReply (2).
    if ((sendMode & kAEWaitReply) != kAEWaitReply) {
        return std::nullopt;
    }
    if (timeOutInTicks == kNoTimeOut) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // kNoTimeOut is handled above, so a negative value here, kAEDefaultTimeout included, means the
    // default.
    SInt32 ticks = timeOutInTicks < 0 ? kDefaultTimeoutTicks : timeOutInTicks;
    return static_cast<std::uint64_t>(ticks) * kMicrosecondsPerTick;
}

} // namespace

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    if (result == nullptr || dataSize < 0 || (dataPtr == nullptr && dataSize > 0)) {
        return paramErr;
    }
    auto* storage = new (std::nothrow) OpaqueAEDataStorageType;
    if (storage == nullptr) {
        return memFullErr;
    }
    const auto* bytes = static_cast<const unsigned char*>(dataPtr);
    storage->bytes.assign(bytes, bytes + dataSize);
    *result = AEDesc{typeCode, storage};
    return noErr;
}

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID, AETransactionID,
                         AppleEvent* result) {
    if (target == nullptr || result == nullptr) {
        return paramErr;
    }
    if (target->dataHandle == nullptr) {
        return errAENotAEDesc;
    }
    auto* storage = new (std::nothrow) OpaqueAEDataStorageType;
    if (storage == nullptr) {
        return memFullErr;
    }
    storage->eventClass = theAEEventClass;
    storage->eventID = theAEEventID;
    storage->targetType = target->descriptorType;
    // A copy, so the caller may dispose of the target descriptor before sending the event.
    storage->target = target->dataHandle->bytes;
    *result = AEDesc{typeAppleEvent, storage};
    return noErr;
}

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc, AEFilterUPP filterProc) {
    if (theAppleEvent == nullptr || idleProc != nullptr || filterProc != nullptr) {
        return paramErr;
    }
    // Reset before the remaining checks, so that the reply is a valid null descriptor whatever is
    // returned from here on.
    if (reply != nullptr) {
        *reply = AEDesc{typeNull, nullptr};
    }
    const OpaqueAEDataStorageType* event = theAppleEvent->dataHandle;
    if (theAppleEvent->descriptorType != typeAppleEvent || event == nullptr) {
        return errAENotAEDesc;
    }
    if (event->targetType != typeProcessSerialNumber ||
        event->target.size() != sizeof(ProcessSerialNumber)) {
        return errAEWrongDataType;
    }
    if (!IsSystemProcess(event->target)) {
        return TargetResult(event->target);
    }
    if (event->eventClass != kCoreEventClass || event->eventID != kAERestart) {
        return errAEEventNotHandled;
    }
    // kAEAlwaysInteract (0x30) contains this bit, kAENeverInteract (0x10) does not.
    bool interactive = (sendMode & kAECanInteract) == kAECanInteract;
    return Platform::Carbon::RequestRestart(interactive, AnswerWait(sendMode, timeOutInTicks));
}

OSErr AEDisposeDesc(AEDesc* theAEDesc) {
    if (theAEDesc == nullptr) {
        return paramErr;
    }
    // Deleting null does nothing, and with the reset below a second call on the same AEDesc is
    // harmless. A plain copy of the AEDesc shares the storage, so only one of them may be disposed
    // of.
    delete theAEDesc->dataHandle;
    *theAEDesc = AEDesc{typeNull, nullptr};
    return noErr;
}
