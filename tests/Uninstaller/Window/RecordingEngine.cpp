// Stands in for the uninstall engine at link time.

#include "RecordingEngine.h"

#include "Shared/Uninstallers/UninstallerEngine.h"

namespace {

// Each call appends its argument to a list kept for the life of the process, runs the hook if one
// is set, then returns the status and log last given to Answer, which stay in force until
// replaced.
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

std::function<void()>& RecordingEngine::DuringCall() {
    static std::function<void()> during;
    return during;
}

OSStatus UninstallerEngine(NSString** log, bool removeMidiDevices) {
    RecordingEngine::Calls().push_back(removeMidiDevices);
    if (RecordingEngine::DuringCall()) {
        RecordingEngine::DuringCall()();
    }
    *log = NSString::stringWithUTF8String(gLog.c_str());
    return gStatus;
}
