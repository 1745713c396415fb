// Who may use the Velto's control node through the server: the node's owner, group and
// mode, and its access ACL, judged as the kernel judges an open for reading and writing;
// and the USB reset's `authorized` fallback, which only a Velto may take.

#include "NodeAccess.h"
#include "IOReturnFor.h"
#include "UsbReset.h"

#include <IOKit/IOReturn.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using IOKitServer::NodeAccess;
using IOKitServer::PeerCredentials;
using IOKitServer::UsbReset;
namespace fs = std::filesystem;

namespace {

// The owner and group given to the node in the table of cases. A peer with uid 0 therefore counts
// as this node's owner there, so the strangers use 4000, which matches neither id.
constexpr uid_t kOwner = 0;
constexpr gid_t kAudio = 29;
constexpr uid_t kSeatUser = 1000;
constexpr gid_t kSeatUsersGroup = 1000;

// The primary group is not copied into `groups`, so a case can put a membership in one place or
// the other and show that both count.
PeerCredentials Peer(uid_t uid, gid_t gid, std::vector<gid_t> groups = {}) {
    PeerCredentials peer;
    peer.uid = uid;
    peer.gid = gid;
    peer.groups = std::move(groups);
    return peer;
}

using Acl = std::vector<NodeAccess::Entry>;

// The ACL logind leaves on a seat's sound node: root rw, the seat's user rw, audio rw.
Acl SeatAcl(unsigned mask = 6) {
    // Each entry is {tag, permissions, id}, with 6 being read (4) plus write (2). The id matters
    // only for a named user or group; the other entries carry 0 as filler.
    return {{NodeAccess::kUserObject, 6, 0},
            {NodeAccess::kUser, 6, kSeatUser},
            {NodeAccess::kGroupObject, 6, 0},
            {NodeAccess::kMask, static_cast<uint16_t>(mask), 0},
            {NodeAccess::kOther, 0, 0}};
}

TEST(NodeAccess, ReadWriteAsTheKernelWouldOpenIt) {
    struct Case {
        const char* what;
        // Where a case has an ACL, the mode's group digit equals the mask, as stat shows it on a
        // real node: 0640 goes with mask 4, 0606 with mask 0. With an empty ACL the mode's bits
        // alone decide.
        unsigned mode;
        Acl acl;
        PeerCredentials peer;
        bool allowed;
    };
    // The first class that matches the peer decides, and later ones cannot add rights. With 0066
    // the owner has 0 and is refused, although its group audio holds 6. A mask cuts the named
    // user's entry: 6 & 4 leaves 4, which lacks write.
    const Case cases[] = {
        {"a stranger, 0660 root:audio", 0660, {}, Peer(4000, 4000), false},
        {"a member of audio by a supplementary group", 0660, {}, Peer(4000, 4000, {kAudio}), true},
        {"audio as the primary group", 0660, {}, Peer(4000, kAudio), true},
        {"audio with read only", 0640, {}, Peer(4000, kAudio), false},
        {"the owner's bits decide for the owner", 0066, {}, Peer(kOwner, kAudio), false},
        {"others with rw", 0666, {}, Peer(4000, 4000), true},
        {"the seat's user, by its ACL entry", 0660, SeatAcl(), Peer(kSeatUser, kSeatUsersGroup),
         true},
        {"the seat's user, masked to read", 0640, SeatAcl(4), Peer(kSeatUser, kSeatUsersGroup),
         false},
        {"another user with the seat's ACL", 0660, SeatAcl(), Peer(4000, 4000), false},
        {"audio with the seat's ACL", 0660, SeatAcl(), Peer(4000, 4000, {kAudio}), true},
        {"a named group entry",
         0660,
         {{NodeAccess::kUserObject, 6, 0},
          {NodeAccess::kGroupObject, 0, 0},
          {NodeAccess::kGroup, 6, 5000},
          {NodeAccess::kMask, 6, 0},
          {NodeAccess::kOther, 0, 0}},
         Peer(4000, 4000, {5000}),
         true},
        // Two group entries that together hold rw grant nothing: one must hold both.
        {"rw only split over two groups",
         0660,
         {{NodeAccess::kUserObject, 6, 0},
          {NodeAccess::kGroupObject, 4, 0},
          {NodeAccess::kGroup, 2, 5000},
          {NodeAccess::kMask, 6, 0},
          {NodeAccess::kOther, 6, 0}},
         Peer(4000, kAudio, {5000}),
         false},
        // A group that names the peer shuts out the others' bits.
        {"in a group without rights, others with rw",
         0606,
         {{NodeAccess::kUserObject, 6, 0},
          {NodeAccess::kGroupObject, 0, 0},
          {NodeAccess::kMask, 0, 0},
          {NodeAccess::kOther, 6, 0}},
         Peer(4000, kAudio),
         false},
    };
    for (const Case& c : cases) {
        // The final 6 is the access asked for: both bits must be granted, so audio's 4 under 0640
        // is not enough.
        EXPECT_EQ(NodeAccess::allows(kOwner, kAudio, c.mode, c.acl, c.peer, 6), c.allowed)
            << c.what;
    }
}

TEST(NodeAccess, TheStoredFormIsReadAndAnythingElseRefused) {
    // version 2, then {tag, permissions, id} little-endian.
    const uint8_t stored[] = {2,    0,    0,    0, 0x01, 0, 6,    0,    0xFF, 0xFF,
                              0xFF, 0xFF, 0x02, 0, 6,    0, 0xE8, 0x03, 0,    0};
    // The 20 bytes are a 4-byte version and two entries of 8 bytes. The second entry's id bytes E8
    // 03 00 00 read as 0x03E8, which is 1000.
    const auto parsed = NodeAccess::parse(stored, sizeof(stored));
    ASSERT_TRUE(parsed);
    const Acl& acl = *parsed;
    ASSERT_EQ(acl.size(), 2u);
    EXPECT_EQ(acl[1].tag, NodeAccess::kUser);
    EXPECT_EQ(acl[1].id, 1000u);
    uint8_t wrongVersion[sizeof(stored)];
    std::memcpy(wrongVersion, stored, sizeof(stored));
    // Only the version differs from the bytes that parsed above, so nothing else can cause the
    // refusal.
    wrongVersion[0] = 1;
    EXPECT_FALSE(NodeAccess::parse(wrongVersion, sizeof(wrongVersion)));
    // 17 bytes leave 13 after the version: one whole entry and 5 bytes of the next.
    EXPECT_FALSE(NodeAccess::parse(stored, sizeof(stored) - 3)) << "a cut entry";
    EXPECT_FALSE(NodeAccess::parse(stored, 2));
}

class NodeOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velto-node-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fFolder = pattern;
        fNode = (fFolder / "controlC0").string();
        std::ofstream(fNode).put('\0');
    }
    // Runs after a skipped or failed test as well, so the folder does not outlive it.
    void TearDown() override { fs::remove_all(fFolder); }

    fs::path fFolder;
    std::string fNode;
};

TEST_F(NodeOnDisk, ItsOwnerModeAndAclAreWhatIsJudged) {
    // Set explicitly because the umask shaped the mode at creation; group and others must start
    // with nothing.
    ASSERT_EQ(::chmod(fNode.c_str(), 0600), 0);
    struct stat status {};
    ASSERT_EQ(::stat(fNode.c_str(), &status), 0);
    // Offsets from the file's own ids keep this peer a stranger whichever user runs the test.
    const PeerCredentials stranger = Peer(status.st_uid + 4321, status.st_gid + 4321);
    EXPECT_FALSE(NodeAccess::allowsReadWrite(fNode, stranger));
    EXPECT_TRUE(NodeAccess::allowsReadWrite(fNode, Peer(status.st_uid, status.st_gid)));
    // Uid 0 gets no pass for a node that cannot be looked up.
    EXPECT_FALSE(NodeAccess::allowsReadWrite(fFolder / "missing", Peer(0, 0)));

    // The stranger's own entry, as logind gives the seat's user.
    std::vector<uint8_t> stored = {2, 0, 0, 0};
    auto add = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
        const uint8_t* bytes[] = {reinterpret_cast<const uint8_t*>(&tag),
                                  reinterpret_cast<const uint8_t*>(&permissions),
                                  reinterpret_cast<const uint8_t*>(&id)};
        stored.insert(stored.end(), bytes[0], bytes[0] + 2);
        stored.insert(stored.end(), bytes[1], bytes[1] + 2);
        stored.insert(stored.end(), bytes[2], bytes[2] + 4);
    };
    // The kernel accepts entries only in this order of tags, and requires a mask once a user is
    // named. 0xFFFFFFFF is the id of entries that name nobody.
    add(NodeAccess::kUserObject, 6, 0xFFFFFFFF);
    add(NodeAccess::kUser, 6, stranger.uid);
    add(NodeAccess::kGroupObject, 0, 0xFFFFFFFF);
    add(NodeAccess::kMask, 6, 0xFFFFFFFF);
    add(NodeAccess::kOther, 0, 0xFFFFFFFF);
    // Setting the ACL also turns the mode's group bits into the mask, so stat now shows 0660 while
    // the owning group itself still has 0.
    if (::setxattr(fNode.c_str(), "system.posix_acl_access", stored.data(), stored.size(), 0) !=
        0) {
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    EXPECT_TRUE(NodeAccess::allowsReadWrite(fNode, stranger));
    // One uid further no entry names the peer, and its group is not the file's, so the others' 0
    // applies.
    EXPECT_FALSE(NodeAccess::allowsReadWrite(fNode, Peer(stranger.uid + 1, stranger.gid)));
}

// A device whose usbfs node refuses the reset: only a Velto falls back to its attribute.
TEST_F(NodeOnDisk, OnlyAVeltoIsReauthorizedWhenItsUsbfsNodeRefuses) {
    // The folder plays the device's sysfs directory, where the reset looks for this attribute.
    const std::string attribute = (fFolder / "authorized").string();
    for (const bool velto : {false, true}) {
        // Each round starts from a mark that the reset never writes; the temporary stream closes
        // here, before the reset runs.
        std::ofstream(attribute, std::ios::trunc) << "x";
        const int32_t status = IOKitServer::ioReturnFor(
            UsbReset::reset("", fFolder.string(), velto), IOKitServer::FailedAt::UsbDevice);
        std::ifstream in(attribute);
        const std::string left((std::istreambuf_iterator<char>(in)), {});
        // The fallback writes 0 and then 1, and the last write is what stays in a plain file. An
        // untouched x proves that nothing was written for the hub.
        EXPECT_EQ(left, velto ? "1" : "x") << (velto ? "a Velto" : "a hub");
        EXPECT_EQ(status, velto ? kIOReturnSuccess : kIOReturnNoDevice);
    }
}

} // namespace
