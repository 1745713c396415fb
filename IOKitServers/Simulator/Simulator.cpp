#include "Simulator.h"

#include <IOKit/IOReturn.h>

#include <cerrno>

#include <cstring>

namespace IOKitServer {

namespace {

constexpr size_t kDetachedHistory = 64;

} // namespace

Simulator::Simulator() : fServer(*this) {}

Simulator::~Simulator() = default;

// --- The bus -------------------------------------------------------------------------

Platform::ErrorOr<uint32_t> Simulator::attach(const DeviceOptions& options) {
    FaultSet check;
    for (const auto& fault : options.faults) {
        TRY(check.add(fault));
    }
    const uint32_t location = options.location.value_or(fNextLocation);
    if (fDevices.size() >= kMaxDevices) {
        return Platform::Error::fromCode(ENOSPC, "the bus has " + std::to_string(kMaxDevices) +
                                                     " devices already");
    }
    fNextLocation += 0x100000;
    auto device = std::make_shared<VeltoDevice>(fNextDeviceID++, options, location);
    // Each parsed above.
    for (const auto& fault : options.faults) {
        (void)device->faults().add(fault);
    }
    if (options.holdSeconds > 0) {
        device->holdUntil(now() + options.holdSeconds);
    }
    fDevices[device->id()] = device;
    publish(*device);
    return device->id();
}

std::shared_ptr<VeltoDevice> Simulator::device(uint32_t id) const {
    const auto it = fDevices.find(id);
    return it == fDevices.end() ? nullptr : it->second;
}

std::shared_ptr<VeltoDevice> Simulator::anyDevice(uint32_t id) const {
    if (auto found = device(id)) {
        return found;
    }
    for (const auto& gone : fDetached) {
        if (gone->id() == id) {
            return gone;
        }
    }
    return nullptr;
}

void Simulator::publish(VeltoDevice& device) {
    fServer.arrive(device, device.buildTree(fServer.registry()));
}

void Simulator::detach(VeltoDevice& device) {
    const auto keep = this->device(device.id());
    fServer.depart(device);
    fDevices.erase(device.id());
    if (keep) {
        fDetached.push_back(keep);
        if (fDetached.size() > kDetachedHistory) {
            fDetached.pop_front();
        }
    }
}

void Simulator::reenumerate(VeltoDevice& device) {
    fServer.depart(device);
    device.countReenumeration();
    device.setDriver(device.options().afterReenumerate);
    const uint32_t id = device.id();
    const int generation = device.reenumerations();
    // A later re-enumeration of the device replaces this one's return.
    fReturns[id] =
        fServer.loop().addTimer(now() + device.options().reenumerateDelay, [this, id, generation] {
            fReturns.erase(id);
            const auto again = this->device(id);
            if (again && !again->isAttached() && again->reenumerations() == generation) {
                publish(*again);
            }
        });
}

void Simulator::reenumerate(Device& device) {
    if (const auto own = this->device(device.id())) {
        reenumerate(*own);
    }
}

void Simulator::changeDriver(VeltoDevice& device, DriverKind driver) {
    device.setDriver(driver);
    if (!device.isAttached() || device.usbEntry() == nullptr) {
        return;
    }
    fServer.replaceDriver(device, device.buildDriverTree(fServer.registry()));
}

bool Simulator::setSetting(VeltoDevice& device, uint32_t property, int64_t value) {
    if (!device.record().setProperty(property, static_cast<uint32_t>(value))) {
        return false;
    }
    std::vector<uint8_t> entry(12);
    const uint32_t words[3] = {2, property, static_cast<uint32_t>(value)};
    std::memcpy(entry.data(), words, sizeof(words));
    post(device, {entry});
    return true;
}

void Simulator::post(VeltoDevice& device, const std::vector<std::vector<uint8_t>>& entries) {
    fServer.post(device, entries);
}

void Simulator::hold(VeltoDevice& device, double seconds) {
    device.holdUntil(now() + seconds);
}

// --- The simulator's commands --------------------------------------------------------

Reply Simulator::command(const ClientSession& session, const std::vector<std::string>& arguments) {
    std::optional<CommandLine::Await> await;
    const CommandLine::Result result = CommandLine::execute(*this, arguments, &await);
    if (!await) {
        return Reply::command(result.exitStatus, result.output, result.errors);
    }
    const size_t calls = successfulCalls(await->device, await->selector);
    if (calls >= await->count) {
        return Reply::command(result.exitStatus, std::to_string(calls) + "\n", result.errors);
    }
    const double deadline = now() + await->timeout;
    fWaiters.push_back({session.id, *await, deadline,
                        fServer.loop().addTimer(deadline, [this] { answerWaiters(); })});
    return Reply::later();
}

void Simulator::requestServed() {
    if (!fWaiters.empty()) {
        answerWaiters();
    }
}

size_t Simulator::successfulCalls(uint32_t device, uint32_t selector) const {
    const auto found = anyDevice(device);
    if (!found) {
        return 0;
    }
    return found->successfulCalls(selector);
}

void Simulator::answerWaiters() {
    const double t = now();
    std::vector<Waiter> waiting;
    waiting.swap(fWaiters);
    for (Waiter& waiter : waiting) {
        const size_t calls = successfulCalls(waiter.await.device, waiter.await.selector);
        if (calls >= waiter.await.count) {
            fServer.sendReply(waiter.session, Reply::command(0, std::to_string(calls) + "\n", ""));
        } else if (t >= waiter.deadline) {
            fServer.sendReply(waiter.session,
                              Reply::command(CommandLine::kTimedOut, std::to_string(calls) + "\n",
                                             "iokit-sim: timed out after " + std::to_string(calls) +
                                                 " of " + std::to_string(waiter.await.count) +
                                                 " calls\n"));
        } else if (fServer.hasSession(waiter.session)) {
            fWaiters.push_back(std::move(waiter));
        }
    }
}

} // namespace IOKitServer
