/*
 * Turns a raw method call into a status and output, independent of the device behind it. serve
 * filters the call by selector, shape and admitCall, then run dispatches it to the virtual methods
 * a subclass supplies. Property and data reads fetch a fresh settings record through readRecord
 * each time, so no settings are cached here.
 */
#include "VeltoDriver.h"

#include "VeltoMethodShape.h"

#include <IOKit/IOReturn.h>

#include <cstring>

namespace IOKitServer {

int32_t VeltoDriver::serve(const MethodCall& call, const uint64_t* scalars,
                           const uint8_t* structure, VeltoMethodOutput& out) {
    out = {};
    const VeltoMethodShape* shape = VeltoMethodShape::of(call.selector);
    // The record-shaped form is tested before the general shape check, so selector 3 with one
    // scalar and 72 bytes is answered as unsupported; fits would make it a bad argument.
    if (shape == nullptr || VeltoMethodShape::isRecordShapedSetData(call)) {
        return kIOReturnUnsupported;
    }
    if (!shape->fits(call)) {
        return kIOReturnBadArgument;
    }
    // Comes after the shape check, so a malformed call never reaches the subclass. From here on,
    // run may index scalars and structure without checking their counts.
    if (const int32_t refused = admitCall(); refused != kIOReturnSuccess) {
        return refused;
    }
    const int32_t status = run(shape->selector, scalars, structure, out);
    // run may have filled in output before the status was known, as GetProperty does with its
    // initial 0; this keeps it from leaving with a failure.
    if (status != kIOReturnSuccess) {
        out = {};
    }
    return status;
}

int32_t VeltoDriver::run(VeltoSelector selector, const uint64_t* scalars, const uint8_t* structure,
                         VeltoMethodOutput& out) {
    switch (selector) {
    case VeltoSelector::Open:
        return open();
    case VeltoSelector::Close:
        return kIOReturnSuccess;
    case VeltoSelector::GetProperty: {
        uint64_t value = 0;
        // Identifiers are 32-bit, so the upper half of the scalar is ignored: 0x1000003EA reads
        // property 1002.
        const int32_t status = getProperty(static_cast<uint32_t>(scalars[0]), value);
        out.scalars.push_back(value);
        return status;
    }
    case VeltoSelector::SetProperty:
        return setProperty(static_cast<uint32_t>(scalars[0]), static_cast<uint32_t>(scalars[1]));
    case VeltoSelector::GetData:
        return getData(static_cast<uint32_t>(scalars[0]), out);
    case VeltoSelector::SendMessage:
        return static_cast<uint32_t>(scalars[0]) == kVeltoMessageIsAttached ? kIOReturnSuccess
                                                                            : kIOReturnUnsupported;
    case VeltoSelector::GetPreferenceData: {
        SettingsRecord record;
        const int32_t status = readRecord(record);
        out.structure.assign(record.bytes(), record.bytes() + SettingsRecord::kSize);
        return status;
    }
    case VeltoSelector::SetPreferenceData:
        return setRecord(structure);
    }
    return kIOReturnUnsupported;
}

// The firmware version is answered without touching the record, so it still works when readRecord
// fails. Settings arrive as 32-bit words and are zero-extended: a volume of -1 gives 0xFFFFFFFF in
// the 64-bit value.
int32_t VeltoDriver::getProperty(uint32_t id, uint64_t& value) {
    if (const int32_t refused = admitPropertyRead(id); refused != kIOReturnSuccess) {
        return refused;
    }
    if (id == number(VeltoProperty::FirmwareVersion)) {
        value = firmwareVersion();
        return kIOReturnSuccess;
    }
    SettingsRecord record;
    if (const int32_t status = readRecord(record); status != kIOReturnSuccess) {
        return status;
    }
    const auto setting = record.property(id);
    if (!setting) {
        return kIOReturnBadArgument;
    }
    value = *setting;
    return kIOReturnSuccess;
}

int32_t VeltoDriver::getData(uint32_t header, VeltoMethodOutput& out) {
    SettingsRecord record;
    if (const int32_t status = readRecord(record); status != kIOReturnSuccess) {
        return status;
    }
    // UcMsgData: the header word echoes the request, then the record's bytes.
    out.structure.assign(VeltoMethodShape::kUcMsgDataSize, 0);
    std::memcpy(out.structure.data(), &header, sizeof(header));
    // The record fills bytes 8 to 17 of the 72; bytes 4 to 7 and everything from 18 on stay zero.
    std::memcpy(out.structure.data() + 8, record.bytes(), SettingsRecord::kSize);
    return kIOReturnSuccess;
}

} // namespace IOKitServer
