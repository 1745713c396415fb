#pragma once

// The simulated world in one process: the I/O Registry, the USB bus with its Veltos and
// the Velto's driver, serving client processes on a UNIX-domain socket. Everything runs
// on the thread that calls run(); requestStop() may be called from a signal handler.

#include "ClientSession.h"
#include "DeviceOptions.h"
#include "Registry.h"
#include "VeltoDevice.h"

#include <IOKit/sim/MessageReader.h>
#include <IOKit/sim/MessageWriter.h>
#include <IOKit/sim/SimulatorProtocol.h>
#include <System/FileDescriptor.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace IOKitSim {

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the socket's folder if needed and listens on `path` (mode 0666).
    bool listen(const std::string& path, std::string& error);
    // Serves until requestStop(); `ready` runs once the socket is listening.
    void run();
    // Async-signal-safe.
    void requestStop();

    // Seconds since the simulator started, on one clock for the whole run.
    double now() const;

    // The world, as the command line drives it.
    uint32_t attach(const DeviceOptions& options, std::string& error, bool& ok);
    // A device on the bus (attached, or away during a re-enumeration), or null.
    std::shared_ptr<VeltoDevice> device(uint32_t id) const;
    // The same, or one of the recently detached devices.
    std::shared_ptr<VeltoDevice> anyDevice(uint32_t id) const;
    void detach(VeltoDevice& device);
    void reenumerate(VeltoDevice& device);
    void changeDriver(VeltoDevice& device, DriverKind driver);
    // A change made on the device itself: the record changes and the driver posts an
    // entry (code 2, then the property id and value) to every listener.
    bool setSetting(VeltoDevice& device, uint32_t property, int64_t value);
    void post(VeltoDevice& device, const std::vector<std::vector<uint8_t>>& entries);
    void hold(VeltoDevice& device, double seconds);
    const std::map<uint32_t, std::shared_ptr<VeltoDevice>>& devices() const { return fDevices; }
    const Registry& registry() const { return fRegistry; }
    size_t sessionCount() const { return fSessions.size(); }

    // The sessions that one ordinary user may hold at once.
    static constexpr size_t kMaxSessionsPerUser = 64;

private:
    struct Timer {
        double at;
        std::function<void()> action;
    };
    // A client's `await` command, answered once the driver's call log holds what it
    // waits for, or at its deadline.
    struct Waiter {
        uint64_t session = 0;
        uint32_t device = 0;
        uint32_t selector = 0;
        size_t count = 0;
        double deadline = 0;
    };

    void acceptClient();
    // Stops watching the listener while accept() finds no descriptor.
    void pauseListener();
    size_t sessionsOf(uid_t uid) const;
    void serveClient(ClientSession& session);
    void endSession(uint64_t id);
    void handle(ClientSession& session, const RequestHeader& header, MessageReader& in,
                MessageWriter& out, int32_t& status, Platform::FileDescriptor& receivedFD,
                int& replyFD);
    void runDueTimers();
    int pollTimeout() const;
    // poll() on `fds`, after a short busy look if a request was just served.
    int waitForWork(std::vector<pollfd>& fds);

    void publish(VeltoDevice& device);
    void terminate(VeltoDevice& device);
    void stopListeners(VeltoDevice& device);
    void announce(const std::vector<RegistryEntry*>& published);
    RegistryEntry* entryFor(uint64_t id) const;

    // Request handlers, one per group of operations.
    int32_t handleRegistry(const RequestHeader& header, MessageReader& in, MessageWriter& out);
    int32_t handleNotification(ClientSession& session, const RequestHeader& header,
                               MessageReader& in, MessageWriter& out,
                               Platform::FileDescriptor& receivedFD);
    int32_t handleConnection(ClientSession& session, const RequestHeader& header, MessageReader& in,
                             MessageWriter& out, Platform::FileDescriptor& receivedFD,
                             int& replyFD);
    int32_t handleCallMethod(ClientSession& session, const RequestHeader& header, MessageReader& in,
                             MessageWriter& out);
    int32_t handleUSB(ClientSession& session, const RequestHeader& header, MessageReader& in,
                      MessageWriter& out);
    int32_t handleCommand(ClientSession& session, MessageReader& in, MessageWriter& out);
    // Answers the waiters whose calls have come or whose time is up.
    void answerWaiters();
    size_t successfulCalls(uint32_t device, uint32_t selector) const;
    void sendCommandReply(uint64_t session, int exitStatus, const std::string& output,
                          const std::string& errors);
    int32_t setProperties(RegistryEntry& entry, const PropertyValue& properties);

    std::chrono::steady_clock::time_point fStart;
    Platform::FileDescriptor fListener;
    std::string fSocketPath;
    int fWakePipe[2] = {-1, -1};
    volatile sig_atomic_t fStopRequested = 0;

    Registry fRegistry;
    std::map<uint32_t, std::shared_ptr<VeltoDevice>> fDevices;
    std::deque<std::shared_ptr<VeltoDevice>> fDetached;
    std::map<uint64_t, std::unique_ptr<ClientSession>> fSessions;
    std::vector<Timer> fTimers;
    std::vector<Waiter> fWaiters;
    static constexpr std::chrono::microseconds kBusyWindow{100};
    static constexpr double kLongestPollSeconds = 3600;
    static constexpr double kListenerRetrySeconds = 1;
    bool fListenerPaused = false;
    bool fJustServed = false;
    // Set by a request whose reply comes later (an `await`).
    bool fReplyDeferred = false;
    uint32_t fNextDeviceID = 1;
    uint32_t fNextLocation = 0x14100000;
    uint64_t fNextObjectID = 1;
    std::vector<uint8_t> fBuffer;
};

} // namespace IOKitSim
