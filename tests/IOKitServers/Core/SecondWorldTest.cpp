// The server's core behind a world that is not the simulator: a minimal bus of its own
// with one device. What a real bus needs of the core: its entries are found and matched,
// a user client reaches the world's driver with the call as sent and returns its answer
// trimmed to the caller's room, a step the world refuses fails with the world's status,
// posts reach a mapped queue, a departure leaves a dead connection, a world without
// commands answers them as unsupported, and so does the core an operation it does not know.

#include "Device.h"
#include "Registry.h"
#include "Server.h"
#include "World.h"

#include <IOKit/IODataQueueClient.h>
#include <IOKit/protocol/ServerChannel.h>
#include <System/MappedMemory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace IOKitServer;

class EchoDevice final : public Device {
public:
    using Device::Device;
    ExternalMethodResult callExternalMethod(const ExternalMethodCall& call) override {
        ExternalMethodResult result;
        if (!call.serviceLive) {
            result.status = kIOReturnNotAttached;
            return result;
        }
        // Answers more than asked for: the core keeps to the caller's capacities.
        result.scalarCount = 4;
        for (uint32_t i = 0; i < 4; ++i) {
            result.scalars[i] = (call.shape.scalarInputCount > 0 ? call.scalars[0] : 0) + i;
        }
        result.structure.assign(64, 0xAB);
        return result;
    }
    int32_t refusal(Op request, double) override {
        return request == Op::PluginCreate ? kIOReturnNotPermitted : kIOReturnSuccess;
    }
};

class OneDeviceWorld final : public World {
public:
    OneDeviceWorld() : fServer(*this) {}
    void reenumerate(Device&) override {}
    // Called on the server's thread only.
    void arrive() {
        auto usb = fServer.registry().makeEntry(RegistryEntry::Role::USBDevice,
                                                {"IOUSBDevice", "IOService"}, fDevice.get());
        usb->properties().set("idVendor", PropertyValue::number(0x1234, 2));
        auto client = fServer.registry().makeEntry(RegistryEntry::Role::UserClientService,
                                                   {"EchoUserClient", "IOService"}, fDevice.get());
        usb->addChild(client);
        fServer.arrive(*fDevice, usb);
    }
    Server& server() { return fServer; }
    Device& device() { return *fDevice; }

private:
    std::shared_ptr<EchoDevice> fDevice = std::make_shared<EchoDevice>(1);
    Server fServer;
};

class SecondWorld : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/second-world-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        const auto listening = fWorld.server().listen(fFolder + "/socket");
        ASSERT_TRUE(listening) << listening.error().message();
        fWorld.arrive();
        // The world's own events reach the server's thread as a descriptor on its loop (a
        // hot-plug monitor, a mixer's events): here a pipe the test writes to.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        fEventRead.reset(ends[0]);
        fEventWrite.reset(ends[1]);
        fEventWatch = fWorld.server().loop().watch(fEventRead.get(), POLLIN, [this](short) {
            char byte = 0;
            (void)::read(fEventRead.get(), &byte, 1);
            fOnEvent();
        });
        fThread = std::thread([this] { EXPECT_FALSE(fWorld.server().run().isError()); });
        const auto connected = fChannel.connect(fFolder + "/socket");
        ASSERT_TRUE(connected) << connected.error().message();
    }
    void TearDown() override {
        fWorld.server().requestStop();
        if (fThread.joinable()) {
            fThread.join();
        }
        std::filesystem::remove_all(fFolder);
    }
    // The single entry that matches `className`.
    uint64_t match(const std::string& className) {
        auto request = ServerChannel::request(Op::MatchServices, 0);
        PropertyValue matching = PropertyValue::dictionary();
        matching.set("IOProviderClass", PropertyValue::string(className));
        matching.encode(request);
        auto reply = fChannel.call(request);
        EXPECT_EQ(reply.status, kIOReturnSuccess);
        EXPECT_EQ(reply.fields.get<uint32_t>(), 1u);
        return reply.fields.get<uint64_t>();
    }
    // Runs `action` on the server's thread.
    void onEvent(std::function<void()> action) {
        fOnEvent = std::move(action);
        ASSERT_EQ(::write(fEventWrite.get(), "x", 1), 1);
    }
    uint64_t open(uint64_t service) {
        auto request = ServerChannel::request(Op::ServiceOpen, service);
        request.put<uint32_t>(0);
        auto reply = fChannel.call(request);
        EXPECT_EQ(reply.status, kIOReturnSuccess);
        return reply.fields.get<uint64_t>();
    }

    OneDeviceWorld fWorld;
    Platform::FileDescriptor fEventRead;
    Platform::FileDescriptor fEventWrite;
    EventLoopWatch fEventWatch;
    std::function<void()> fOnEvent;
    std::string fFolder;
    std::thread fThread;
    ServerChannel fChannel;
};

TEST_F(SecondWorld, ItsDriverAnswersWithinTheCallersRoom) {
    const uint64_t connection = open(match("EchoUserClient"));
    auto request = ServerChannel::request(Op::CallMethod, connection);
    request.put(MethodCall{7, 1, 0, 2, 16});
    request.put<uint64_t>(40);
    auto reply = fChannel.call(request);
    ASSERT_EQ(reply.status, kIOReturnSuccess);
    const auto result = reply.fields.get<MethodResult>();
    EXPECT_EQ(result.scalarOutputCount, 2u);
    EXPECT_EQ(result.structureOutputSize, 16u);
    EXPECT_EQ(reply.fields.get<uint64_t>(), 40u);
    EXPECT_EQ(reply.fields.get<uint64_t>(), 41u);
}

TEST_F(SecondWorld, ARefusedStepFailsWithTheWorldsStatus) {
    auto request = ServerChannel::request(Op::PluginCreate, match("IOUSBDevice"));
    static constexpr uint8_t kDeviceUserClientType[16] = {0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0,
                                                          0x11, 0xD4, 0xA5, 0x4F, 0x00, 0x0A,
                                                          0x27, 0x05, 0x28, 0x61};
    request.putBytes(kDeviceUserClientType, 16);
    EXPECT_EQ(fChannel.call(request).status, kIOReturnNotPermitted);
    auto command = ServerChannel::request(Op::Command, 0);
    command.put<uint32_t>(1).putString("attach");
    EXPECT_EQ(fChannel.call(command).status, kIOReturnUnsupported);
}

TEST_F(SecondWorld, AnOperationOutsideTheProtocolIsUnsupportedAndTheSessionGoesOn) {
    for (const uint32_t op : {0U, static_cast<uint32_t>(Op::Command) + 1, 0xFFFFFFFFU}) {
        EXPECT_EQ(fChannel.call(ServerChannel::request(static_cast<Op>(op), 0)).status,
                  kIOReturnUnsupported)
            << "operation " << op;
    }
    auto hello = ServerChannel::request(Op::Hello, 0);
    hello.put<uint32_t>(kProtocolVersion);
    auto reply = fChannel.call(hello);
    EXPECT_EQ(reply.status, kIOReturnSuccess);
    EXPECT_EQ(reply.fields.get<uint32_t>(), kProtocolVersion);
}

TEST_F(SecondWorld, PostsReachTheQueueAndADepartureLeavesADeadConnection) {
    const uint64_t connection = open(match("EchoUserClient"));
    auto map = ServerChannel::request(Op::MapMemory, connection);
    map.put<uint32_t>(0);
    auto mapped = fChannel.call(map);
    ASSERT_EQ(mapped.status, kIOReturnSuccess);
    const auto size = mapped.fields.get<uint64_t>();
    auto mapping = Platform::MappedMemory::map(mapped.fd.get(), size, PROT_READ | PROT_WRITE);
    ASSERT_FALSE(mapping.isError());
    Platform::MappedMemory memory = mapping.releaseValue();
    ASSERT_TRUE(memory.isValid());

    std::promise<void> handled;
    onEvent([&] {
        fWorld.server().post(fWorld.device(), {{9, 0, 0, 0}});
        fWorld.server().depart(fWorld.device());
        handled.set_value();
    });
    handled.get_future().wait();

    auto* queue = static_cast<IODataQueueMemory*>(memory.address());
    uint32_t codes[2] = {};
    for (uint32_t& code : codes) {
        UInt32 length = sizeof(code);
        ASSERT_EQ(IODataQueueDequeue(queue, &code, &length), kIOReturnSuccess);
    }
    EXPECT_EQ(codes[0], 9u);
    EXPECT_EQ(codes[1], 1u) << "the listeners learn that the device has gone";
    auto call = ServerChannel::request(Op::CallMethod, connection);
    call.put(MethodCall{7, 0, 0, 0, 0});
    EXPECT_EQ(fChannel.call(call).status, kIOReturnNotAttached);
    EXPECT_EQ(fWorld.server().registry().liveCount(), 0u);
}

} // namespace
