// Stands in for the uninstall engine at link time.

#include "RecordingEngine.h"

#include "Shared/Uninstallers/UninstallerEngine.h"

namespace {

int gStatus = 0;
std::string gLog;

} // namespace

std::vector<bool>& RecordingEngine::Calls() {
    static std::vector<bool> calls;
    return calls;
}

void RecordingEngine::Answer(int status, const std::string& log) {
    gStatus = status;
    gLog = log;
}

OSStatus UninstallerEngine(NSString** log, bool removeMidiDevices) {
    RecordingEngine::Calls().push_back(removeMidiDevices);
    *log = NSString::stringWithUTF8String(gLog.c_str());
    return gStatus;
}
