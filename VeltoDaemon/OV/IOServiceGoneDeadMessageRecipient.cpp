/*
 * Remembers a watched service until a message reports it gone, with 0 as the mark for gone.
 */
#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"

namespace OV {

IOServiceGoneDeadMessageRecipient::IOServiceGoneDeadMessageRecipient(
    unsigned int watched, MessageCenter<IOServiceGoneDeadMessage>& center)
    : service(watched) {
    center.RegisterRecipient(this);
}

IOServiceGoneDeadMessageRecipient::~IOServiceGoneDeadMessageRecipient() = default;

void IOServiceGoneDeadMessageRecipient::ReceiveMessage(const IOServiceGoneDeadMessage& message) {
    // The center's messages may name other services, so those are ignored.
    if (message.service == service) {
        service = 0;
    }
}

void IOServiceGoneDeadMessageRecipient::AcquireNewService(unsigned int newService) {
    // The registration with the center stays as it was; a nonzero service makes a recipient marked
    // as gone count as alive again.
    service = newService;
}

bool IOServiceGoneDeadMessageRecipient::ServiceIsAlive() {
    return service != 0;
}

} // namespace OV
