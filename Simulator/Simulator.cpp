/*
 * Runs a simulated I/O Kit registry and its USB devices in a single loop that serves clients over
 * a Unix socket. run polls the sockets, fires due timers and passes each ready session to
 * serveClient, which decodes one request, lets handle pick the handler and normally sends one
 * reply. Requests name registry entries by ID or objects owned by the client's session, which end
 * with it. Changes to the world reach clients through announce and post. The shared state has no
 * locks, as handlers, timers and waiters take turns on that loop, and listen must succeed before
 * run has clients to accept.
 */
#include "Simulator.h"

#include "CommandLine.h"

#include <IOKit/IOReturn.h>
#include <IOKit/sim/MessageSocket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace IOKitSim {

namespace {

// How many detached devices are remembered, so that their recorded calls can still be counted
// after they are gone.
constexpr size_t kDetachedHistory = 64;
constexpr int kNotificationChannelBuffer = 1 << 20;

// Creates each missing parent folder from the top down, leaving out the last component. For
// "/run/a/b.sock" the slash at 0 is skipped because folder is still empty, the one at 4 makes
// "/run" and the one at 6 makes "/run/a". A bare name or a file directly under the root needs no
// folder.
bool makeFolderFor(const std::string& path, std::string& error) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return true;
    }
    std::string folder;
    for (size_t i = 0; i <= slash; ++i) {
        if (path[i] == '/' && !folder.empty()) {
            // EEXIST is the normal case for the upper folders. It also covers a plain file of that
            // name, which then shows up as a failure in bind.
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot create " + folder + ": " + std::strerror(errno);
                return false;
            }
        }
        folder += path[i];
    }
    return true;
}

// The list goes out as a 32-bit count followed by that many 64-bit IDs, so an empty list is just a
// count of 0.
void putIDList(MessageWriter& out, const std::vector<RegistryEntry*>& entries) {
    out.put<uint32_t>(static_cast<uint32_t>(entries.size()));
    for (const RegistryEntry* entry : entries) {
        out.put<uint64_t>(entry->id());
    }
}

std::vector<uint8_t> codeEntry(uint32_t code) {
    std::vector<uint8_t> bytes(sizeof(code));
    std::memcpy(bytes.data(), &code, sizeof(code));
    return bytes;
}

} // namespace

// The clock starts at construction, and all deadlines are seconds counted from there. If the pipe
// cannot be made, both ends become -1: poll ignores a negative descriptor, and requestStop then
// sets only its flag.
Simulator::Simulator() : fStart(std::chrono::steady_clock::now()), fBuffer(kMaxMessageSize) {
    if (::pipe2(fWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fWakePipe[0] = fWakePipe[1] = -1;
    }
}

Simulator::~Simulator() {
    fSessions.clear();
    // The path is removed only if listen went all the way through. An instance that was turned
    // away because another one is serving must leave that one's socket in place.
    if (!fSocketPath.empty() && fListener.isValid()) {
        ::unlink(fSocketPath.c_str());
    }
    for (int fd : fWakePipe) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// The steady clock does not jump when the system time is set, so timers and waiters keep their
// distance.
double Simulator::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
}

bool Simulator::listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    // The path has to leave one byte for the terminating zero, which comes from the zeroed
    // address. On Linux sun_path has 108 bytes, so 107 characters are the longest path accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    if (!makeFolderFor(path, error)) {
        return false;
    }
    Platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // A socket left behind by a simulator that is gone is replaced; a live one is not.
    Platform::FileDescriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        error = "another simulator is already serving " + path;
        return false;
    }
    // Only a socket is ever removed: a mistyped path must not delete someone's file.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "bind " + path + ": " + std::strerror(errno);
        return false;
    }
    // Both the root daemon and ordinary users reach the simulated kernel.
    ::chmod(path.c_str(), 0666);
    if (::listen(listener.get(), 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    // Both members are set only once every step has worked. On an earlier return the local
    // descriptors close themselves and the destructor finds no path to remove.
    fListener = std::move(listener);
    fSocketPath = path;
    return true;
}

// The flag is raised before the byte is written, so that the loop sees it once poll wakes. The
// pipe does not block: if it is full the write fails, but the bytes already in it wake the loop
// just as well.
void Simulator::requestStop() {
    fStopRequested = 1;
    if (fWakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fWakePipe[1], &byte, 1);
    }
}

// Returns milliseconds for poll, or -1 to sleep until a descriptor is ready when neither a timer
// nor a waiter is pending. Neither list is kept sorted, hence the search through both for the
// earliest deadline.
int Simulator::pollTimeout() const {
    if (fTimers.empty() && fWaiters.empty()) {
        return -1;
    }
    double next = fTimers.empty() ? fWaiters.front().deadline : fTimers.front().at;
    for (const auto& timer : fTimers) {
        next = std::min(next, timer.at);
    }
    for (const auto& waiter : fWaiters) {
        next = std::min(next, waiter.deadline);
    }
    // However far off the next deadline, poll() takes an int of milliseconds: wake up an
    // hour ahead at the most and look again.
    const double wait = std::min(next - now(), kLongestPollSeconds);
    // Adding 1 rounds up, so that poll does not return just short of the deadline and spin. With
    // 0.25 s left this gives 251 ms, and with 0.0004 s left it gives 1 instead of 0, while a
    // deadline already passed gives 0.
    return wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
}

// Returns what poll returns: the number of ready descriptors, 0 on timeout, or negative with errno
// set. The caller must have filled fds already, since both ways of waiting write their findings
// into it.
int Simulator::waitForWork(std::vector<pollfd>& fds) {
    const int timeout = pollTimeout();
    // A client's requests come in bursts (an arrival is a dozen calls back to back): for
    // a moment after serving one the simulator looks for the next without sleeping.
    if (timeout != 0 && fJustServed) {
        // Cleared before looking, so one served request buys one brief look. If nothing comes, the
        // next round sleeps in poll at once.
        fJustServed = false;
        const int ready = MessageSocket::pollBriefly(fds.data(), fds.size(), kBusyWindow);
        if (ready != 0) {
            return ready;
        }
    }
    return ::poll(fds.data(), fds.size(), timeout);
}

void Simulator::run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> sessionIDs;
    while (!fStopRequested) {
        fds.clear();
        sessionIDs.clear();
        // The positions in fds are fixed: 0 is the wake pipe, 1 the listener, and from 2 on the
        // sessions in the order of sessionIDs. Anything inserted before the sessions has to change
        // the offset used below.
        fds.push_back({fWakePipe[0], POLLIN, 0});
        // While descriptors are exhausted the listener stays readable and accept fails: it
        // is not watched (a negative descriptor is ignored) until a session ends.
        fds.push_back({fListenerPaused ? -1 : fListener.get(), POLLIN, 0});
        for (const auto& [id, session] : fSessions) {
            fds.push_back({session->socket.get(), POLLIN, 0});
            sessionIDs.push_back(id);
        }
        const int ready = waitForWork(fds);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // Timers run before the waiters are checked and before new requests are read, so both see
        // the world as it should be at this moment. This also happens when poll timed out or was
        // interrupted by a signal.
        runDueTimers();
        if (!fWaiters.empty()) {
            answerWaiters();
        }
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            // Reads until the pipe is empty, which ends the loop because the pipe is non-blocking.
            // Bytes left behind would make the next poll return at once.
            while (::read(fWakePipe[0], drain, sizeof(drain)) > 0) {
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            acceptClient();
        }
        // Goes by the IDs noted before polling and looks each one up again, because serving one
        // client can end the session of another. A client accepted in this round is not in the
        // list and is first polled in the next.
        for (size_t i = 0; i < sessionIDs.size(); ++i) {
            // Not only POLLIN counts: a hang-up or an error also goes to serveClient, where a
            // failed or empty receive ends the session.
            if (fds[i + 2].revents == 0) {
                continue;
            }
            const auto it = fSessions.find(sessionIDs[i]);
            if (it != fSessions.end()) {
                serveClient(*it->second);
                fJustServed = true;
            }
        }
    }
}

// Takes one connection per round and turns it into a session under a fresh ID. On an early return
// the descriptor closes itself, which the client sees as a closed connection.
void Simulator::acceptClient() {
    Platform::FileDescriptor socket(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
        // These errors mean that descriptors or memory have run out, so the connection stays in
        // the queue and the listener would be ready again at once. With other errors, such as a
        // client that has already left, the next round simply tries again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pauseListener();
        }
        return;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof(peer)) {
        return;
    }
    // One ordinary user cannot take every descriptor from the others; root, whose daemon
    // must always get in, is not counted.
    if (peer.uid != 0 && sessionsOf(peer.uid) >= kMaxSessionsPerUser) {
        return;
    }
    // A packet on this kind of socket has to fit the send buffer whole, so room for two of the
    // largest messages is asked for in each direction.
    const int size = static_cast<int>(2 * kMaxMessageSize);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    auto session = std::make_unique<ClientSession>();
    session->id = fNextObjectID++;
    session->socket = std::move(socket);
    session->uid = peer.uid;
    // std::move is only a cast here: the pointer changes hands in the assignment itself, after
    // session->id has been read for the key.
    fSessions[session->id] = std::move(session);
}

size_t Simulator::sessionsOf(uid_t uid) const {
    return static_cast<size_t>(std::count_if(
        fSessions.begin(), fSessions.end(), [uid](const auto& s) { return s.second->uid == uid; }));
}

void Simulator::pauseListener() {
    // Without this check each failed accept would add one more retry timer.
    if (fListenerPaused) {
        return;
    }
    fListenerPaused = true;
    // Descriptors may also come free without a session ending (a port or a connection
    // closed): look again now and then.
    fTimers.push_back({now() + kListenerRetrySeconds, [this] { fListenerPaused = false; }});
}

// Reads one message, has it handled and sends the reply. The session may be gone when this
// returns, so the caller must not use its reference afterwards.
void Simulator::serveClient(ClientSession& session) {
    Platform::FileDescriptor receivedFD;
    const ssize_t length =
        MessageSocket::receive(session.socket.get(), fBuffer.data(), fBuffer.size(), &receivedFD);
    // Zero means the client has closed, and a negative length that receiving failed. A message too
    // short for its header ends the session too, since there is no request to answer.
    if (length <= 0 || static_cast<size_t>(length) < sizeof(RequestHeader)) {
        endSession(session.id);
        return;
    }
    RequestHeader header{};
    std::memcpy(&header, fBuffer.data(), sizeof(header));
    MessageReader in(fBuffer.data() + sizeof(header), static_cast<size_t>(length) - sizeof(header));
    MessageWriter out;
    // Holds the place of the header, because the status is known only after the handler has
    // written its fields behind it.
    out.put(ReplyHeader{0, 0});
    int32_t status = kIOReturnSuccess;
    int replyFD = -1;
    // The ID is copied because the session itself may be destroyed before the reply goes out.
    const uint64_t sessionID = session.id;
    fReplyDeferred = false;
    handle(session, header, in, out, status, receivedFD, replyFD);
    // The request may have been the very call that a waiting command needs, so waiters are
    // answered now and not after the next poll. The waiter this request may just have added is
    // looked at as well: with a timeout of 0 it gets its timed-out reply here.
    if (!fWaiters.empty()) {
        answerWaiters();
    }
    // handleCommand has queued a waiter, and the reply will come from sendCommandReply. Sending
    // one here too would give the client two replies to one request.
    if (fReplyDeferred) {
        return;
    }
    // The reply's status goes in front of the fields.
    out.putAt(0, ReplyHeader{status, 0});
    // Answering the waiters can end this session when its socket refuses a reply, so it is looked
    // up again.
    const auto it = fSessions.find(sessionID);
    if (it == fSessions.end()) {
        return;
    }
    // A client that lets its replies pile up is dropped rather than allowed to stall the
    // world for everyone else.
    if (!MessageSocket::send(it->second->socket.get(), out.data(), out.size(), replyFD, false)) {
        endSession(sessionID);
    }
}

// Safe to call with an ID that is already gone. Erasing the session destroys the connections,
// plug-ins and notification ports it holds.
void Simulator::endSession(uint64_t id) {
    const auto it = fSessions.find(id);
    if (it == fSessions.end()) {
        return;
    }
    for (const auto& [pluginID, plugin] : it->second->plugins) {
        // A plug-in's own flag can be out of date after the device was terminated, and another
        // plug-in may have opened the device since. Only the one named by openedBy may release it.
        if (plugin->deviceOpen && plugin->device->openedBy() == pluginID) {
            plugin->device->setOpenedBy(0);
        }
    }
    fSessions.erase(it);
    // The session's descriptors are free again, so accepting can go on before the retry timer
    // fires.
    fListenerPaused = false;
}

void Simulator::runDueTimers() {
    const double t = now();
    // Due timers leave the list before any of them runs, because an action may add timers or
    // detach and publish devices. A timer added meanwhile waits for the next round, even if it is
    // due at once.
    std::vector<Timer> due;
    for (auto it = fTimers.begin(); it != fTimers.end();) {
        if (it->at <= t) {
            due.push_back(std::move(*it));
            it = fTimers.erase(it);
        } else {
            ++it;
        }
    }
    // Timers that came due together still run in the order of their times, not in the order they
    // were added.
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
    for (auto& timer : due) {
        timer.action();
    }
}

// --- The world -----------------------------------------------------------------------

uint32_t Simulator::attach(const DeviceOptions& options, std::string& error, bool& ok) {
    ok = false;
    // All faults are tried on a scratch set first, so that a bad one is reported before a device
    // exists or an ID is used up.
    FaultSet check;
    for (const auto& fault : options.faults) {
        if (!check.add(fault, error)) {
            return 0;
        }
    }
    // The running location moves on even when the caller gives one. If it stood at X, the next
    // device without a location gets X + 0x100000 whether or not this one used X.
    const uint32_t location = options.location.value_or(fNextLocation);
    fNextLocation += 0x100000;
    auto device = std::make_shared<VeltoDevice>(fNextDeviceID++, options, location);
    for (const auto& fault : options.faults) {
        device->faults().add(fault, error);
    }
    if (options.holdSeconds > 0) {
        device->holdUntil(now() + options.holdSeconds);
    }
    // The device is stored before it is published, because requests that start from its registry
    // entry look it up here by ID.
    fDevices[device->id()] = device;
    publish(*device);
    ok = true;
    return device->id();
}

std::shared_ptr<VeltoDevice> Simulator::device(uint32_t id) const {
    const auto it = fDevices.find(id);
    return it == fDevices.end() ? nullptr : it->second;
}

// Attached devices come first, then the remembered ones. Use it for reading what a device has
// recorded; device() is the one for work that needs it present.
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

// The device is marked attached before the announcement, so that a client reacting to the
// notification finds it ready.
void Simulator::publish(VeltoDevice& device) {
    const auto tree = device.buildTree(fRegistry);
    device.setAttached(true);
    announce(fRegistry.publish(fRegistry.root(), tree));
}

void Simulator::stopListeners(VeltoDevice& device) {
    // Listeners of the driver's connections learn that the device has gone.
    const std::vector<std::vector<uint8_t>> stop{codeEntry(1)};
    const auto connections = device.connections();
    for (UserClientConnection* connection : connections) {
        if (connection->isLive()) {
            connection->post(stop);
        }
    }
}

// Takes the device out of the registry but leaves it in fDevices, so that it can be published
// again. Calling it twice is harmless, as a device that is not attached is skipped.
void Simulator::terminate(VeltoDevice& device) {
    if (!device.isAttached()) {
        return;
    }
    // Listeners are told first, since only live connections get the message. The entry pointers
    // are forgotten last, after usbEntry has served to terminate the tree.
    stopListeners(device);
    if (device.usbEntry() != nullptr) {
        fRegistry.terminate(*device.usbEntry());
    }
    device.setAttached(false);
    device.forgetEntries();
    device.setOpenedBy(0);
}

void Simulator::detach(VeltoDevice& device) {
    // Erasing the map's pointer could destroy the device while the reference is still in use, so a
    // second owner is taken first. The same pointer then goes into the history, whose oldest item
    // is dropped beyond 64.
    const auto keep = this->device(device.id());
    terminate(device);
    fDevices.erase(device.id());
    if (keep) {
        fDetached.push_back(keep);
        if (fDetached.size() > kDetachedHistory) {
            fDetached.pop_front();
        }
    }
}

// Takes the device off the bus now and publishes it again from a timer after reenumerateDelay. The
// driver set here is the one the new tree is built with.
void Simulator::reenumerate(VeltoDevice& device) {
    terminate(device);
    device.countReenumeration();
    device.setDriver(device.options().afterReenumerate);
    const uint32_t id = device.id();
    // The timer keeps the ID and the count, not the device. If the device re-enumerates a second
    // time before the first timer fires, the count has gone from 1 to 2, so that timer does
    // nothing and only the later one publishes. A device detached meanwhile is not found at all.
    const int generation = device.reenumerations();
    fTimers.push_back({now() + device.options().reenumerateDelay, [this, id, generation] {
                           const auto again = this->device(id);
                           if (again && !again->isAttached() &&
                               again->reenumerations() == generation) {
                               publish(*again);
                           }
                       }});
}

void Simulator::changeDriver(VeltoDevice& device, DriverKind driver) {
    // Set before the check, so a device that is off the bus comes back with the new driver when it
    // is next published.
    device.setDriver(driver);
    if (!device.isAttached() || device.usbEntry() == nullptr) {
        return;
    }
    stopListeners(device);
    RegistryEntry& usb = *device.usbEntry();
    // A copy of the list, so that the loop does not depend on it while its entries are being
    // terminated. The USB entry itself stays, and plug-ins made for it stay valid.
    const auto children = usb.children();
    for (const auto& child : children) {
        fRegistry.terminate(*child);
    }
    std::vector<RegistryEntry*> published;
    for (const auto& child : device.buildDriverTree(fRegistry)) {
        const auto more = fRegistry.publish(usb, child);
        published.insert(published.end(), more.begin(), more.end());
    }
    // Announced once with the entries of all subtrees, so a notification gets one message listing
    // its matches instead of one per subtree.
    announce(published);
}

// Returns false, with nothing posted, when the record refuses the property. Otherwise listeners
// get a 12-byte entry of three 32-bit words: property 7 set to 5 is posted as 2, 7, 5. Only the
// low 32 bits of the value are kept, so -1 arrives as 0xFFFFFFFF.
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
    const auto connections = device.connections();
    for (UserClientConnection* connection : connections) {
        if (connection->isLive()) {
            connection->post(entries);
        }
    }
}

void Simulator::hold(VeltoDevice& device, double seconds) {
    device.holdUntil(now() + seconds);
}

// Sends each notification at most one message, with the IDs of those new entries that match it. A
// notification with no match is passed over.
void Simulator::announce(const std::vector<RegistryEntry*>& published) {
    if (published.empty()) {
        return;
    }
    for (const auto& [sessionID, session] : fSessions) {
        for (const auto& [notificationID, notification] : session->notifications) {
            std::vector<RegistryEntry*> matched;
            for (RegistryEntry* entry : published) {
                if (Registry::matches(*entry, notification.matching)) {
                    matched.push_back(entry);
                }
            }
            const auto port = session->notificationPorts.find(notification.port);
            if (matched.empty() || port == session->notificationPorts.end()) {
                continue;
            }
            MessageWriter message;
            message.put(
                NotificationMessage{notificationID, static_cast<uint32_t>(matched.size()), 0});
            for (const RegistryEntry* entry : matched) {
                message.put<uint64_t>(entry->id());
            }
            // A client that does not read its notifications must not stall the world.
            (void)::send(port->second.get(), message.data(), message.size(),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
}

RegistryEntry* Simulator::entryFor(uint64_t id) const {
    return fRegistry.find(id);
}

// --- Requests -----------------------------------------------------------------------

void Simulator::handle(ClientSession& session, const RequestHeader& header, MessageReader& in,
                       MessageWriter& out, int32_t& status, Platform::FileDescriptor& receivedFD,
                       int& replyFD) {
    switch (header.op) {
    // The client's version is read and dropped: the server answers with its own and reports
    // success either way.
    case Op::Hello:
        (void)in.get<uint32_t>();
        out.put<uint32_t>(kProtocolVersion);
        status = kIOReturnSuccess;
        return;
    case Op::MatchServices:
    case Op::ConformsTo:
    case Op::GetClass:
    case Op::GetEntryID:
    case Op::CopyProperty:
    case Op::CopyProperties:
    case Op::SetProperties:
    case Op::GetChildren:
    case Op::GetDescendants:
    case Op::GetParent:
        status = handleRegistry(header, in, out);
        return;
    case Op::NotificationPortCreate:
    case Op::NotificationPortDestroy:
    case Op::AddMatchingNotification:
    case Op::RemoveNotification:
        status = handleNotification(session, header, in, out, receivedFD);
        return;
    case Op::ServiceOpen:
    case Op::ServiceClose:
    case Op::SetNotificationPort:
    case Op::MapMemory:
        status = handleConnection(session, header, in, out, receivedFD, replyFD);
        return;
    case Op::CallMethod:
        status = handleCallMethod(session, header, in, out);
        return;
    case Op::PluginCreate:
    case Op::PluginQueryInterface:
    case Op::PluginDestroy:
    case Op::USBDeviceOpen:
    case Op::USBDeviceClose:
    case Op::USBDeviceReEnumerate:
    case Op::USBInterfaceOpen:
    case Op::USBInterfaceClose:
    case Op::USBInterfaceGetDevice:
        status = handleUSB(session, header, in, out);
        return;
    case Op::Command:
        status = handleCommand(session, in, out);
        return;
    }
    // Reached for an operation number that no case names. The client still gets a reply, made of
    // the header alone.
    status = kIOReturnUnsupported;
}

int32_t Simulator::handleRegistry(const RequestHeader& header, MessageReader& in,
                                  MessageWriter& out) {
    // Matching searches the whole registry and names no entry, so it is handled before the lookup
    // that the other operations need.
    if (header.op == Op::MatchServices) {
        PropertyValue matching;
        if (!PropertyValue::decode(in, matching)) {
            return kIOReturnBadArgument;
        }
        putIDList(out, fRegistry.match(matching));
        return kIOReturnSuccess;
    }
    RegistryEntry* entry = entryFor(header.object);
    if (entry == nullptr) {
        // A name the client still holds for an entry that has terminated.
        return kIOReturnNoDevice;
    }
    switch (header.op) {
    case Op::ConformsTo:
        out.put<uint32_t>(entry->conformsTo(in.getString()) ? 1 : 0);
        return kIOReturnSuccess;
    case Op::GetClass:
        out.putString(entry->className());
        return kIOReturnSuccess;
    case Op::GetEntryID:
        out.put<uint64_t>(entry->id());
        return kIOReturnSuccess;
    case Op::CopyProperty: {
        const PropertyValue* value = entry->properties().find(in.getString());
        // A byte of 1 or 0 says whether a value follows. A missing property is therefore a success
        // with 0, not an error.
        out.put<uint8_t>(value != nullptr ? 1 : 0);
        if (value != nullptr) {
            value->encode(out);
        }
        return kIOReturnSuccess;
    }
    case Op::CopyProperties:
        entry->properties().encode(out);
        return kIOReturnSuccess;
    case Op::SetProperties: {
        PropertyValue properties;
        if (!PropertyValue::decode(in, properties)) {
            return kIOReturnBadArgument;
        }
        return setProperties(*entry, properties);
    }
    case Op::GetChildren: {
        std::vector<RegistryEntry*> children;
        Registry::collectDescendants(*entry, false, children);
        putIDList(out, children);
        return kIOReturnSuccess;
    }
    case Op::GetDescendants: {
        // Bit 1 asks to go on beyond the first level and bit 2 to go upwards. So 0 gives the
        // children, 1 the whole subtree, 2 the parent alone and 3 every ancestor up to the root.
        const uint32_t options = in.get<uint32_t>();
        std::vector<RegistryEntry*> found;
        if ((options & 2) != 0) { // parents
            for (RegistryEntry* p = entry->parent(); p != nullptr; p = p->parent()) {
                found.push_back(p);
                if ((options & 1) == 0) {
                    break;
                }
            }
        } else {
            Registry::collectDescendants(*entry, (options & 1) != 0, found);
        }
        putIDList(out, found);
        return kIOReturnSuccess;
    }
    case Op::GetParent:
        // An entry without a parent answers 0 instead of an error.
        out.put<uint64_t>(entry->parent() != nullptr ? entry->parent()->id() : 0);
        return kIOReturnSuccess;
    default:
        return kIOReturnUnsupported;
    }
}

// Accepts properties only on a user client's entry that has a device behind it. They are not
// merged into the entry's own: the dictionary is added to the device's list of messages.
int32_t Simulator::setProperties(RegistryEntry& entry, const PropertyValue& properties) {
    if (entry.role() != RegistryEntry::Role::UserClientService || entry.device() == nullptr) {
        return kIOReturnUnsupported;
    }
    if (!properties.isDictionary()) {
        return kIOReturnBadArgument;
    }
    if (entry.device()->faults().take("set-properties")) {
        return kIOReturnNotPermitted;
    }
    entry.device()->messages().push_back(properties);
    return kIOReturnSuccess;
}

int32_t Simulator::handleNotification(ClientSession& session, const RequestHeader& header,
                                      MessageReader& in, MessageWriter& out,
                                      Platform::FileDescriptor& receivedFD) {
    switch (header.op) {
    case Op::NotificationPortCreate: {
        if (!receivedFD) {
            return kIOReturnBadArgument;
        }
        // Messages to this channel are sent without waiting and dropped when it is full, so a
        // larger buffer of 1 MiB is asked for to absorb bursts.
        const int size = kNotificationChannelBuffer;
        ::setsockopt(receivedFD.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        const uint64_t id = fNextObjectID++;
        session.notificationPorts[id] = std::move(receivedFD);
        out.put<uint64_t>(id);
        return kIOReturnSuccess;
    }
    case Op::NotificationPortDestroy:
        session.notificationPorts.erase(header.object);
        // Notifications of this port go with it, as they would have nowhere to be delivered.
        std::erase_if(session.notifications,
                      [&](const auto& item) { return item.second.port == header.object; });
        return kIOReturnSuccess;
    case Op::AddMatchingNotification: {
        if (session.notificationPorts.count(header.object) == 0) {
            return kIOReturnBadArgument;
        }
        MatchingNotification notification;
        notification.port = header.object;
        if (!PropertyValue::decode(in, notification.matching)) {
            return kIOReturnBadArgument;
        }
        notification.id = fNextObjectID++;
        out.put<uint64_t>(notification.id);
        // The entries that match now are returned in the same request that registers the
        // notification. Nothing can be published between the two steps, so an entry is either in
        // this list or announced later.
        putIDList(out, fRegistry.match(notification.matching));
        session.notifications[notification.id] = std::move(notification);
        return kIOReturnSuccess;
    }
    case Op::RemoveNotification:
        session.notifications.erase(header.object);
        return kIOReturnSuccess;
    default:
        return kIOReturnUnsupported;
    }
}

int32_t Simulator::handleConnection(ClientSession& session, const RequestHeader& header,
                                    MessageReader& in, MessageWriter& out,
                                    Platform::FileDescriptor& receivedFD, int& replyFD) {
    // ServiceOpen names a registry entry, while the other operations name a connection of this
    // session. It is therefore dealt with before the connection is looked up.
    if (header.op == Op::ServiceOpen) {
        const uint32_t type = in.get<uint32_t>();
        RegistryEntry* entry = entryFor(header.object);
        if (entry == nullptr) {
            return kIOReturnNoDevice;
        }
        if (entry->role() != RegistryEntry::Role::UserClientService) {
            return kIOReturnUnsupported;
        }
        const auto device = this->device(entry->device()->id());
        if (!device) {
            return kIOReturnNoDevice;
        }
        if (type != 0) {
            return kIOReturnBadArgument;
        }
        // The staged fault is asked for last, so a request that would fail anyway does not reach
        // it.
        if (device->faults().take("service-open")) {
            return kIOReturnNoResources;
        }
        const uint64_t id = fNextObjectID++;
        session.connections[id] = std::make_unique<UserClientConnection>(id, device, entry->id());
        out.put<uint64_t>(id);
        return kIOReturnSuccess;
    }
    const auto it = session.connections.find(header.object);
    if (it == session.connections.end()) {
        return kIOReturnBadArgument;
    }
    UserClientConnection& connection = *it->second;
    switch (header.op) {
    case Op::ServiceClose:
        session.connections.erase(it);
        return kIOReturnSuccess;
    case Op::SetNotificationPort: {
        const uint32_t type = in.get<uint32_t>();
        const uint64_t reference = in.get<uint64_t>();
        // A connection stays in the session after its device has gone, so that the client can
        // still close it. Other operations on it report that it is no longer attached.
        if (!connection.isLive()) {
            return kIOReturnNotAttached;
        }
        if (type != 1 || !receivedFD) {
            return kIOReturnBadArgument;
        }
        if (connection.device().faults().take("set-notification-port")) {
            return kIOReturnError;
        }
        connection.setNotificationPort(std::move(receivedFD), reference);
        return kIOReturnSuccess;
    }
    case Op::MapMemory: {
        const uint32_t type = in.get<uint32_t>();
        if (!connection.isLive()) {
            return kIOReturnNotAttached;
        }
        if (type != 0) {
            return kIOReturnBadArgument;
        }
        if (connection.device().faults().take("map-memory")) {
            return kIOReturnNoMemory;
        }
        DataQueueRegion* queue = connection.queue(connection.device().options().queueSize);
        if (queue == nullptr) {
            return kIOReturnNoMemory;
        }
        out.put<uint64_t>(queue->size());
        // Only the number is passed on, to be sent along with the reply. The region belongs to the
        // connection, so no FileDescriptor takes it over here.
        replyFD = queue->descriptor();
        return kIOReturnSuccess;
    }
    default:
        return kIOReturnUnsupported;
    }
}

int32_t Simulator::handleCallMethod(ClientSession& session, const RequestHeader& header,
                                    MessageReader& in, MessageWriter& out) {
    const auto it = session.connections.find(header.object);
    if (it == session.connections.end()) {
        return kIOReturnBadArgument;
    }
    const MethodCall call = in.get<MethodCall>();
    // Checked before any size is used: the scalars go into arrays of kMaxScalarCount, and the
    // bounds keep the byte counts below from growing out of hand.
    if (call.scalarInputCount > kMaxScalarCount || call.structureInputSize > kMaxStructureSize ||
        call.scalarOutputCapacity > kMaxScalarCount) {
        return kIOReturnBadArgument;
    }
    const auto* scalarBytes = in.getBytes(call.scalarInputCount * sizeof(uint64_t));
    const uint8_t* structure = in.getBytes(call.structureInputSize);
    // A message shorter than its counts claim fails here, before either pointer is used.
    if (!in.ok()) {
        return kIOReturnBadArgument;
    }
    uint64_t scalars[kMaxScalarCount] = {};
    if (call.scalarInputCount > 0) {
        // Copied because the bytes in a message need not be aligned for 64-bit values. Scalars
        // that were not sent stay 0.
        std::memcpy(scalars, scalarBytes, call.scalarInputCount * sizeof(uint64_t));
    }
    uint64_t scalarsOut[kMaxScalarCount] = {};
    uint32_t scalarOutputCount = 0;
    // Starts as the room the client offers, cut to the largest structure allowed, and after the
    // call is reported as the size of the output.
    uint64_t structureOutputSize =
        std::min<uint64_t>(call.structureOutputCapacity, kMaxStructureSize);
    static thread_local std::vector<uint8_t> structureOut(kMaxStructureSize);
    UserClientConnection& connection = *it->second;
    const int32_t status = connection.device().callMethod(
        connection.isLive(), call, scalars, structure, scalarsOut, scalarOutputCount,
        structureOut.data(), structureOutputSize, now());
    // The result fields are written whatever the status, so a refused call has the same layout as
    // a successful one.
    out.put(MethodResult{scalarOutputCount, 0, structureOutputSize});
    out.putBytes(scalarsOut, scalarOutputCount * sizeof(uint64_t));
    out.putBytes(structureOut.data(), structureOutputSize);
    return status;
}

int32_t Simulator::handleUSB(ClientSession& session, const RequestHeader& header, MessageReader& in,
                             MessageWriter& out) {
    // Creating a plug-in starts from a registry entry. The other operations start from a plug-in
    // that this session already owns.
    if (header.op == Op::PluginCreate) {
        const uint8_t* type = in.getBytes(16);
        RegistryEntry* entry = entryFor(header.object);
        if (entry == nullptr) {
            return kIOReturnNoDevice;
        }
        static constexpr uint8_t kDeviceUserClientType[16] = {0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0,
                                                              0x11, 0xD4, 0xA5, 0x4F, 0x00, 0x0A,
                                                              0x27, 0x05, 0x28, 0x61};
        if (type == nullptr || std::memcmp(type, kDeviceUserClientType, 16) != 0 ||
            entry->role() != RegistryEntry::Role::USBDevice) {
            return kIOReturnUnsupported;
        }
        const auto device = this->device(entry->device()->id());
        if (!device) {
            return kIOReturnNoDevice;
        }
        if (device->faults().take("plugin-create")) {
            return kIOReturnNoResources;
        }
        auto plugin = std::make_shared<USBPlugIn>();
        plugin->id = fNextObjectID++;
        plugin->device = device;
        plugin->serviceID = entry->id();
        session.plugins[plugin->id] = plugin;
        out.put<uint64_t>(plugin->id);
        return kIOReturnSuccess;
    }
    const auto it = session.plugins.find(header.object);
    if (it == session.plugins.end()) {
        return kIOReturnBadArgument;
    }
    USBPlugIn& plugin = *it->second;
    VeltoDevice& device = *plugin.device;
    // A plug-in belongs to one appearance of the device on the bus. Once the device is gone, or is
    // back under an entry with another ID, the plug-in counts as dead and the client has to create
    // a new one.
    const bool live = device.isAttached() && device.usbEntry() != nullptr &&
                      device.usbEntry()->id() == plugin.serviceID;
    switch (header.op) {
    case Op::PluginQueryInterface: {
        const uint8_t* uuid = in.getBytes(16);
        static constexpr uint8_t kDevice187[16] = {0x3C, 0x9E, 0xE1, 0xEB, 0x24, 0x02, 0x11, 0xB2,
                                                   0x8E, 0x7E, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86};
        static constexpr uint8_t kInterface183[16] = {0x1C, 0x43, 0x83, 0x56, 0x74, 0xC4,
                                                      0x11, 0xD5, 0x92, 0xE6, 0x00, 0x0A,
                                                      0x27, 0x80, 0x1E, 0x86};
        if (device.faults().take("query-interface") || uuid == nullptr) {
            // A kind is written even on refusal, so the client can read the field whatever the
            // status.
            out.put<uint32_t>(static_cast<uint32_t>(InterfaceKind::None));
            return kIOReturnUnsupported;
        }
        InterfaceKind kind = InterfaceKind::None;
        if (std::memcmp(uuid, kDevice187, 16) == 0) {
            kind = InterfaceKind::USBDevice187;
        } else if (std::memcmp(uuid, kInterface183, 16) == 0) {
            kind = InterfaceKind::USBInterface183;
        }
        out.put<uint32_t>(static_cast<uint32_t>(kind));
        return kind == InterfaceKind::None ? kIOReturnUnsupported : kIOReturnSuccess;
    }
    case Op::PluginDestroy: {
        if (plugin.deviceOpen && device.openedBy() == plugin.id) {
            device.setOpenedBy(0);
        }
        session.plugins.erase(it);
        // The staged status is returned only after the plug-in has been removed, so even a
        // reported failure leaves it gone.
        const auto staged = device.faults().value("destroy-plugin");
        return staged ? static_cast<int32_t>(*staged) : kIOReturnSuccess;
    }
    case Op::USBDeviceOpen: {
        if (!live) {
            return kIOReturnNoDevice;
        }
        if (const auto staged = device.faults().value("usb-open")) {
            return static_cast<int32_t>(*staged);
        }
        // Opening is exclusive: it is refused while a hold lasts, while another plug-in has the
        // device open, and also when this plug-in opens it a second time.
        if (now() < device.heldUntil() ||
            (device.openedBy() != 0 && device.openedBy() != plugin.id) || plugin.deviceOpen) {
            return kIOReturnExclusiveAccess;
        }
        device.setOpenedBy(plugin.id);
        plugin.deviceOpen = true;
        return kIOReturnSuccess;
    }
    case Op::USBDeviceClose:
        if (!live) {
            return kIOReturnNoDevice;
        }
        if (!plugin.deviceOpen) {
            return kIOReturnNotOpen;
        }
        plugin.deviceOpen = false;
        device.setOpenedBy(0);
        return kIOReturnSuccess;
    case Op::USBDeviceReEnumerate:
        (void)in.get<uint32_t>();
        if (!live) {
            return kIOReturnNoDevice;
        }
        if (!plugin.deviceOpen) {
            return kIOReturnNotOpen;
        }
        if (device.faults().take("reenumerate")) {
            return kIOReturnNotResponding;
        }
        // terminate clears the device's owner but knows nothing of the plug-in's flag, so it is
        // cleared here.
        plugin.deviceOpen = false;
        reenumerate(device);
        return kIOReturnSuccess;
    case Op::USBInterfaceOpen:
        if (!live) {
            return kIOReturnNoDevice;
        }
        if (plugin.interfaceOpen) {
            return kIOReturnExclusiveAccess;
        }
        plugin.interfaceOpen = true;
        return kIOReturnSuccess;
    case Op::USBInterfaceClose:
        if (!live) {
            return kIOReturnNoDevice;
        }
        if (!plugin.interfaceOpen) {
            return kIOReturnNotOpen;
        }
        plugin.interfaceOpen = false;
        return kIOReturnSuccess;
    case Op::USBInterfaceGetDevice:
        if (!live) {
            return kIOReturnNoDevice;
        }
        out.put<uint64_t>(plugin.serviceID);
        return kIOReturnSuccess;
    default:
        return kIOReturnUnsupported;
    }
}

int32_t Simulator::handleCommand(ClientSession& session, MessageReader& in, MessageWriter& out) {
    const uint32_t count = in.get<uint32_t>();
    std::vector<std::string> arguments;
    // The loop ends as soon as the message runs out, so a count larger than the message cannot
    // keep it going. At most 4096 arguments are taken.
    for (uint32_t i = 0; i < count && in.ok() && i < 4096; ++i) {
        arguments.push_back(in.getString());
    }
    if (!in.ok()) {
        return kIOReturnBadArgument;
    }
    std::optional<CommandLine::Await> await;
    const CommandLine::Result result = CommandLine::execute(*this, arguments, &await);
    // A command that waits for calls is answered at once if enough have succeeded already.
    // Otherwise the session and the deadline are noted, and answerWaiters replies later.
    if (await && successfulCalls(await->device, await->selector) < await->count) {
        const double deadline = now() + await->timeout;
        fWaiters.push_back({session.id, await->device, await->selector, await->count, deadline});
        fReplyDeferred = true;
        return kIOReturnSuccess;
    }
    const std::string output =
        await ? std::to_string(successfulCalls(await->device, await->selector)) + "\n"
              : result.output;
    out.put<uint32_t>(static_cast<uint32_t>(result.exitStatus));
    out.putString(output);
    out.putString(result.errors);
    return kIOReturnSuccess;
}

// Counts from the device's records, including those of a detached device that is still remembered,
// so calls made before it was unplugged are not lost. An unknown device gives 0.
size_t Simulator::successfulCalls(uint32_t device, uint32_t selector) const {
    const auto found = anyDevice(device);
    if (!found) {
        return 0;
    }
    size_t n = 0;
    for (const MethodCallRecord& call : found->calls()) {
        n += call.selector == selector && call.status == kIOReturnSuccess;
    }
    return n;
}

void Simulator::answerWaiters() {
    const double t = now();
    std::vector<Waiter> waiting;
    // The list is emptied first, and waiters that have to go on waiting are put back one by one.
    waiting.swap(fWaiters);
    for (const Waiter& waiter : waiting) {
        const size_t calls = successfulCalls(waiter.device, waiter.selector);
        // The count is checked before the deadline, so a call arriving just in time wins. With 2
        // of 3 calls at the deadline the command prints 2 and ends with kTimedOut.
        if (calls >= waiter.count) {
            sendCommandReply(waiter.session, 0, std::to_string(calls) + "\n", "");
        } else if (t >= waiter.deadline) {
            sendCommandReply(waiter.session, CommandLine::kTimedOut, std::to_string(calls) + "\n",
                             "iokit-sim: timed out after " + std::to_string(calls) + " of " +
                                 std::to_string(waiter.count) + " calls\n");
        } else if (fSessions.count(waiter.session) != 0) {
            fWaiters.push_back(waiter);
        }
    }
}

// Must write the same fields in the same order as handleCommand, since the client cannot tell a
// deferred reply from an immediate one.
void Simulator::sendCommandReply(uint64_t session, int exitStatus, const std::string& output,
                                 const std::string& errors) {
    const auto it = fSessions.find(session);
    if (it == fSessions.end()) {
        return;
    }
    MessageWriter out;
    out.put(ReplyHeader{kIOReturnSuccess, 0});
    out.put<uint32_t>(static_cast<uint32_t>(exitStatus));
    out.putString(output);
    out.putString(errors);
    if (!MessageSocket::send(it->second->socket.get(), out.data(), out.size(), -1, false)) {
        endSession(session);
    }
}

} // namespace IOKitSim
