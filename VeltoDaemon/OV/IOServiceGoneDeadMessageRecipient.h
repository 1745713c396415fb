#pragma once

#include "VeltoDaemon/OV/IOServiceGoneDeadMessage.h"
#include "VeltoDaemon/OV/MessageCenter.h"
#include "VeltoDaemon/OV/MessageRecipient.h"

namespace OV {

// Watches one service and forgets it once it has gone, so that its owner stops using it.
class IOServiceGoneDeadMessageRecipient : public MessageRecipient<IOServiceGoneDeadMessage> {
public:
    // Registers with `center`; a failed registration builds nothing.
    IOServiceGoneDeadMessageRecipient(unsigned int service,
                                      MessageCenter<IOServiceGoneDeadMessage>& center);
    ~IOServiceGoneDeadMessageRecipient() override;

    void ReceiveMessage(const IOServiceGoneDeadMessage& message) override;
    virtual void AcquireNewService(unsigned int newService);
    virtual bool ServiceIsAlive();

    io_service_t Service() const { return service; }

private:
    io_service_t service;
};

} // namespace OV
