#pragma once

// What the host software requires of the Velto's kernel driver: the user-client service
// and its external methods, the data queue, and the registry properties it publishes.
// Every device-access class takes its numbers and names from here.
//
// The identifiers of the single device settings (1 firmware version, 1002-1006) live
// with the settings record in "Shared/PreferenceData.h".

#include <IOKit/IOReturn.h>

#include <cstdint>

// USB identity of the Velto.
inline constexpr uint32_t kOrvaneVendorId = 0x0763;
inline constexpr uint32_t kVeltoProductId = 0x2013;

// The user-client service the driver publishes below the USB device; its "IOClass"
// property holds the same name.
inline constexpr const char kOrvaneUserClientClassName[] = "OrvaneUsbVeltoUserClientDevice";
// IOServiceOpen's connection type for that service.
inline constexpr uint32_t kOrvaneUserClientConnectionType = 0;

// External-method selectors of the user client.
inline constexpr uint32_t kOrvaneSelectorOpen = 0;
inline constexpr uint32_t kOrvaneSelectorClose = 1;
inline constexpr uint32_t kOrvaneSelectorGetProperty = 2;
inline constexpr uint32_t kOrvaneSelectorSetProperty = 3;
// Same selector as SetProperty, in the shape of one scalar and a UcMsgData record.
inline constexpr uint32_t kOrvaneSelectorSetData = 3;
inline constexpr uint32_t kOrvaneSelectorGetData = 4;
inline constexpr uint32_t kOrvaneSelectorSendMessage = 6;
inline constexpr uint32_t kOrvaneSelectorGetPreferenceData = 1001;
inline constexpr uint32_t kOrvaneSelectorSetPreferenceData = 1002;

// The message code that succeeds for as long as the device is attached.
inline constexpr uint32_t kOrvaneMessageIsAttached = 12;

// The driver's data queue: the notification type its port is registered under, the
// memory type it is mapped as, the least size the listener accepts, and the entry code
// that tells the listener to stop.
inline constexpr uint32_t kOrvaneDataQueueNotificationType = 1;
inline constexpr uint32_t kOrvaneDataQueueMemoryType = 0;
inline constexpr uint32_t kOrvaneDataQueueMinimumSize = 4004;
inline constexpr uint32_t kOrvaneDataQueueStopCode = 1;

// Registry classes and properties.
inline constexpr const char kOrvaneServicePlane[] = "IOService";
inline constexpr const char kOrvaneAudioDeviceClassName[] = "IOAudioDevice";
inline constexpr const char kOrvaneIOClassKey[] = "IOClass";
inline constexpr const char kOrvaneDriverTypeKey[] = "OrvaneDriverType";
inline constexpr const char kOrvaneDriverTypePrimary[] = "Primary";
inline constexpr const char kOrvaneMessageIdKey[] = "MessageId";
inline constexpr const char kOrvaneVendorIdKey[] = "idVendor";
inline constexpr const char kOrvaneProductIdKey[] = "idProduct";
inline constexpr const char kOrvaneFirmwareVersionKey[] = "bcdDevice";
inline constexpr const char kOrvaneLocationIdKey[] = "locationID";

// The statuses the device-access classes produce themselves. They must keep the
// platform's numbers: callers compare against them and log them.
static_assert(static_cast<uint32_t>(kIOReturnError) == 0xE00002BC);
static_assert(static_cast<uint32_t>(kIOReturnBadArgument) == 0xE00002C2);
static_assert(static_cast<uint32_t>(kIOReturnOffline) == 0xE00002D7);
static_assert(static_cast<uint32_t>(kIOReturnNoSpace) == 0xE00002DB);
