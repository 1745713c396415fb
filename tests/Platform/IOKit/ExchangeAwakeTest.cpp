// A client that knows it will ask again keeps the exchange awake: requests made during a
// run-loop callout tell the server how long to look for the next one awake (twice the
// pause before them, a first guess for the first, within the protocol's bounds); others
// ask nothing. Shown against a server that records what each request asked.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ServerChannel.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <System/ExchangeAwake.h>
#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using IOKitServer::ServerChannel;

// Answers every request with success and keeps the awake window each one asked for.
class RecordingServer {
public:
    RecordingServer() {
        char folder[] = "/tmp/iokit-awake-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        fFolder = folder;
        fPath = fFolder + "/socket";
        fListener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, fPath.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fListener.get(), 1) != 0) {
            fListener.reset();
            return;
        }
        fThread = std::thread([this] { serve(); });
    }
    ~RecordingServer() {
        ::shutdown(fListener.get(), SHUT_RDWR);
        if (fThread.joinable()) {
            fThread.join();
        }
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    const std::string& path() const { return fPath; }
    // The windows asked for, in microseconds, the hello's first.
    std::vector<uint32_t> windows() {
        std::lock_guard lock(fLock);
        return fWindows;
    }

private:
    void serve() {
        Platform::FileDescriptor client(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::vector<uint8_t> buffer(IOKitServer::kMaxMessageSize);
        for (;;) {
            const size_t length =
                IOKitServer::MessageSocket::receive(client.get(), buffer.data(), buffer.size())
                    .valueOr(0);
            if (length < sizeof(IOKitServer::RequestHeader)) {
                return;
            }
            IOKitServer::RequestHeader header{};
            std::memcpy(&header, buffer.data(), sizeof(header));
            {
                std::lock_guard lock(fLock);
                fWindows.push_back(header.flags >> IOKitServer::kAwakeWindowShift);
            }
            const IOKitServer::ReplyHeader reply{0, 0};
            if (!IOKitServer::MessageSocket::send(client.get(), &reply, sizeof(reply))) {
                return;
            }
        }
    }

    std::string fFolder;
    std::string fPath;
    Platform::FileDescriptor fListener;
    std::thread fThread;
    std::mutex fLock;
    std::vector<uint32_t> fWindows;
};

void Ask(ServerChannel& channel) {
    EXPECT_EQ(channel.call(ServerChannel::request(IOKitServer::Op::GetClass, 1)).status, 0);
}

TEST(ExchangeAwake, OnlyRequestsOfASequenceAskTheServerToStayAwake) {
    RecordingServer server;
    ServerChannel channel;
    const auto connected = channel.connect(server.path());
    ASSERT_TRUE(connected) << connected.error().message();
    Ask(channel);
    {
        Platform::ExchangeAwake sequence;
        Ask(channel); // the first of a sequence: a guess
        Ask(channel); // right after: short, but never below the burst window
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Ask(channel); // after a long pause: the longest the server grants
    }
    Ask(channel);
    const auto windows = server.windows();
    ASSERT_EQ(windows.size(), 6u);
    EXPECT_EQ(windows[0], 0u) << "hello";
    EXPECT_EQ(windows[1], 0u);
    EXPECT_EQ(windows[2], 100u);
    EXPECT_GE(windows[3], static_cast<uint32_t>(IOKitServer::kBurstWindow.count()));
    EXPECT_LE(windows[3], static_cast<uint32_t>(IOKitServer::kLongestAwakeWindow.count()));
    EXPECT_EQ(windows[4], static_cast<uint32_t>(IOKitServer::kLongestAwakeWindow.count()));
    EXPECT_EQ(windows[5], 0u);
}

// Every run-loop callout is a sequence: a timer's (a pane's poll) and a descriptor's (a
// matching notification's arrival).
TEST(ExchangeAwake, ARunLoopCalloutIsASequence) {
    EXPECT_FALSE(Platform::ExchangeAwake::active());
    bool duringTimer = false;
    CFRunLoopTimerContext context{0, &duringTimer, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) {
            *static_cast<bool*>(info) = Platform::ExchangeAwake::active();
            CFRunLoopStop(CFRunLoopGetCurrent());
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false);
    CFRelease(timer);
    EXPECT_TRUE(duringTimer);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    bool duringRead = false;
    CFFileDescriptorContext fdContext{0, &duringRead, nullptr, nullptr, nullptr};
    CFFileDescriptorRef descriptor = CFFileDescriptorCreate(
        nullptr, pipe[0], true,
        [](CFFileDescriptorRef, CFOptionFlags, void* info) {
            *static_cast<bool*>(info) = Platform::ExchangeAwake::active();
            CFRunLoopStop(CFRunLoopGetCurrent());
        },
        &fdContext);
    CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, descriptor, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false);
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    CFRelease(descriptor);
    ::close(pipe[1]);
    EXPECT_TRUE(duringRead);
    EXPECT_FALSE(Platform::ExchangeAwake::active());
}

} // namespace
