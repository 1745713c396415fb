#pragma once

// The Carbon Event Manager, for application launches.
//
// A handler installed on the application target for kEventClassApplication /
// kEventAppLaunched is told of every process that the Process Manager lists (Processes.h)
// and that appears after the moment of installation, including one that starts before the
// installing thread enters its loop. Launches are delivered to the handlers that a thread
// installed, on that thread, while it runs RunApplicationEventLoop; the loop looks at the
// process table at least every 50 ms. Two threads that wait at once each receive every
// launch. A thread's handlers go when the thread ends.

#include <Carbon/AppleEvents.h>
#include <Carbon/Processes.h>
#include <System/MacTypes.h>

using EventClass = UInt32;
using EventKind = UInt32;
using EventParamName = OSType;
using EventParamType = OSType;
using ItemCount = unsigned long;
using ByteCount = unsigned long;

struct EventTypeSpec {
    EventClass eventClass;
    EventKind eventKind;
};

using EventRef = struct OpaqueEventRef*;
using EventTargetRef = struct OpaqueEventTargetRef*;
using EventHandlerRef = struct OpaqueEventHandlerRef*;
using EventHandlerCallRef = struct OpaqueEventHandlerCallRef*;

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                         void* inUserData);
using EventHandlerUPP = EventHandlerProcPtr;

enum : EventClass { kEventClassApplication = FOUR_CHAR_CODE("appl") };
enum : EventKind { kEventAppLaunched = 5 };
enum : EventParamName { kEventParamProcessID = FOUR_CHAR_CODE("psn ") };

enum : OSStatus {
    eventInternalErr = -9868,
    eventParameterNotFoundErr = -9870,
};

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);

// The application's target; the only one there is.
EventTargetRef GetApplicationEventTarget();

// Installs the handler for the given event types; outRef may be null. paramErr for a
// target that is not the application's, a null handler, or no types.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef);

// A launch event's kEventParamProcessID, of typeProcessSerialNumber (8 bytes; typeWildCard
// is accepted). outActualType and outActualSize may be null; outData may be null to ask
// for the size only.
//   eventParameterNotFoundErr  no such parameter
//   errAECoercionFail          another type asked for
//   paramErr                   a null event, or a buffer smaller than the data
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData);

// Delivers launches to this thread's handlers until one of them calls
// QuitApplicationEventLoop.
void RunApplicationEventLoop();

// Ends the loop of the calling thread after the handler that calls it returns; outside a
// loop it does nothing.
void QuitApplicationEventLoop();
