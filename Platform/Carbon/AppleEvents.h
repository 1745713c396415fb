#pragma once

// The Apple Event Manager, for the one event this system sends: the core restart event to
// the system process, which becomes a restart request to systemd-logind
// (org.freedesktop.login1.Manager.Reboot) on the system D-Bus ($DBUS_SYSTEM_BUS_ADDRESS
// where set, for tests). Every other event is refused.

#include <Carbon/Processes.h>
#include <System/MacTypes.h>

using DescType = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AEReturnID = SInt16;
using AETransactionID = SInt32;
using AESendMode = SInt32;
using AESendPriority = SInt16;

struct OpaqueAEDataStorageType;
using AEDataStorage = OpaqueAEDataStorageType*;

// A descriptor owns its data until AEDisposeDesc.
struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
};
using AEAddressDesc = AEDesc;
using AppleEvent = AEDesc;

// Called while AESend waits; none are used here, so both must be null.
using AEIdleUPP = Boolean (*)(void* event, SInt32* sleepTime, void** mouseRgn);
using AEFilterUPP = Boolean (*)(void* event, SInt32 returnID, SInt32 transactionID,
                                const AEAddressDesc* sender);

enum : DescType {
    typeNull = FOUR_CHAR_CODE("null"),
    typeWildCard = FOUR_CHAR_CODE("****"),
    typeAppleEvent = FOUR_CHAR_CODE("aevt"),
    typeProcessSerialNumber = FOUR_CHAR_CODE("psn "),
};

enum : AEEventClass { kCoreEventClass = FOUR_CHAR_CODE("aevt") };
enum : AEEventID { kAERestart = FOUR_CHAR_CODE("rest") };

enum : AEReturnID { kAutoGenerateReturnID = -1 };
enum : AETransactionID { kAnyTransactionID = 0 };

enum : AESendMode {
    kAENoReply = 0x00000001,
    kAEQueueReply = 0x00000002,
    kAEWaitReply = 0x00000003,
    kAENeverInteract = 0x00000010,
    kAECanInteract = 0x00000020,
    kAEAlwaysInteract = 0x00000030,
};

enum : AESendPriority { kAENormalPriority = 0 };

enum : SInt32 {
    kAEDefaultTimeout = -1, // a minute here
    kNoTimeOut = -2,
};

enum : OSErr {
    errAECoercionFail = -1700,    // the data is not of the type asked for
    errAEWrongDataType = -1703,   // a descriptor of the wrong type
    errAENotAEDesc = -1704,       // not a descriptor, or one already disposed of
    errAEEventNotHandled = -1708, // the target refused the event
    errAETimeout = -1712,         // no reply in time
};

// Makes a descriptor holding a copy of dataSize bytes. paramErr for a negative size, a
// null result, or null data with a size.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);

// Makes an event for the target (whose descriptor is copied).
OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result);

// Sends the event. With kAENoReply it returns once logind has the request (the restart
// and any question to the user are then logind's and polkit's); with kAEWaitReply it waits
// for logind's answer up to the timeout (in ticks). kAECanInteract (part of
// kAEAlwaysInteract) lets polkit ask the user.
//   connectionInvalid     no system bus, or no logind on it
//   errAEEventNotHandled  an event other than the restart, or logind refused it
//   procNotFound          a target other than the system process
//   errAETimeout          no answer in time (kAEWaitReply)
//   paramErr, errAENotAEDesc, errAEWrongDataType  bad arguments
OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc,
             AEFilterUPP filterProc);

// Frees the descriptor's data and makes it a null descriptor; a null descriptor is fine.
OSErr AEDisposeDesc(AEDesc* theAEDesc);
