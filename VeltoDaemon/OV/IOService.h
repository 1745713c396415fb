#pragma once

#include "VeltoDaemon/OV/IOObject.h"
#include "VeltoDaemon/OV/IOServiceGoneDeadMessage.h"
#include "VeltoDaemon/OV/MessageCenter.h"

namespace OV {

// Owns one reference to a service. When that reference is the task's last, everything
// registered with `center` that watches the service is told that it has gone.
class IOService : public IOObject {
public:
    IOService(unsigned int service, MessageCenter<IOServiceGoneDeadMessage>& center);
    ~IOService() override;

private:
    MessageCenter<IOServiceGoneDeadMessage>& center;
};

} // namespace OV
