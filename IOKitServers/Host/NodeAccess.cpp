/*
 * Decides whether a peer process could itself open a device node for reading and writing, without
 * opening it. allowsReadWrite() takes owner, group and mode from stat and the access ACL from the
 * node's extended attribute, then leaves the decision to allows(). That uses the ACL when there is
 * one and the mode bits otherwise. A failure on the way, such as a missing node or an unreadable
 * ACL, counts as a refusal.
 */
#include "NodeAccess.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace IOKitServer {

namespace {

constexpr uint32_t kAclVersion = 2;
constexpr unsigned kReadWrite = 4 | 2;
// More entries than any node carries; a longer ACL is refused rather than read in part.
constexpr size_t kMaxAclBytes = 4 + 8 * 512;

// Copies the bytes out because a value inside the buffer need not be aligned for its type.
template <typename T> T readAt(const uint8_t* bytes) {
    T value{};
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

} // namespace

// The layout is a 4-byte version followed by 8-byte entries: 28 bytes hold three entries, 30 are
// refused. A bare header gives an empty list, which allows() treats as having no ACL.
Platform::ErrorOr<std::vector<NodeAccess::Entry>> NodeAccess::parse(const uint8_t* bytes,
                                                                    size_t length) {
    if (length < 4 || (length - 4) % 8 != 0 || readAt<uint32_t>(bytes) != kAclVersion) {
        return Platform::Error::fromCode(EINVAL, "not an access ACL");
    }
    std::vector<Entry> acl;
    for (size_t offset = 4; offset < length; offset += 8) {
        acl.push_back({readAt<uint16_t>(bytes + offset), readAt<uint16_t>(bytes + offset + 2),
                       readAt<uint32_t>(bytes + offset + 4)});
    }
    return acl;
}

bool NodeAccess::fromAcl(uid_t owner, gid_t group, const std::vector<Entry>& acl,
                         const PeerCredentials& peer, unsigned want) {
    // Without a mask entry nothing is held back. The mask limits named users and groups but not
    // the owner or the others: a named user with 6 under a mask of 4 keeps 4, too little for
    // reading and writing.
    unsigned mask = 7;
    for (const Entry& entry : acl) {
        if (entry.tag == kMask) {
            mask = entry.permissions;
        }
    }
    auto holds = [want](unsigned permissions) { return (permissions & want) == want; };
    // The first class that names the peer decides, as in the kernel: the owner, a named
    // user, any group entry of one of its groups that grants it all, then the others.
    for (const Entry& entry : acl) {
        if (entry.tag == kUserObject && peer.uid == owner) {
            return holds(entry.permissions);
        }
    }
    for (const Entry& entry : acl) {
        if (entry.tag == kUser && entry.id == static_cast<uint32_t>(peer.uid)) {
            return holds(entry.permissions & mask);
        }
    }
    bool inAGroup = false;
    for (const Entry& entry : acl) {
        const bool names = (entry.tag == kGroupObject && peer.isInGroup(group)) ||
                           (entry.tag == kGroup && peer.isInGroup(static_cast<gid_t>(entry.id)));
        if (names) {
            inAGroup = true;
            // One entry must grant everything by itself; a group with 4 and another with 2 do not
            // add up to 6. The mask is applied after the entry is chosen.
            if (holds(entry.permissions)) {
                return holds(entry.permissions & mask);
            }
        }
    }
    // Being in a listed group settles the matter, so a peer refused there does not fall through to
    // what the others may do.
    if (inAGroup) {
        return false;
    }
    for (const Entry& entry : acl) {
        if (entry.tag == kOther) {
            return holds(entry.permissions);
        }
    }
    return false;
}

// One class of mode bits applies, the first that fits the peer. With mode 0466 the owner gets 4
// and is refused read and write, although the group and the others have 6.
bool NodeAccess::allows(uid_t owner, gid_t group, unsigned mode, const std::vector<Entry>& acl,
                        const PeerCredentials& peer, unsigned want) {
    if (!acl.empty()) {
        return fromAcl(owner, group, acl, peer, want);
    }
    unsigned granted = mode & 7;
    if (peer.uid == owner) {
        granted = (mode >> 6) & 7;
    } else if (peer.isInGroup(group)) {
        granted = (mode >> 3) & 7;
    }
    return (granted & want) == want;
}

Platform::ErrorOr<std::vector<NodeAccess::Entry>> NodeAccess::readAcl(const std::string& path) {
    uint8_t bytes[kMaxAclBytes];
    const ssize_t length =
        ::getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof(bytes));
    if (length >= 0) {
        return parse(bytes, static_cast<size_t>(length));
    }
    // No ACL on the node, or a file system without them, is an ordinary case: the empty list sends
    // allows() to the mode bits.
    if (errno == ENODATA || errno == ENOTSUP) {
        return std::vector<Entry>();
    }
    // There but not readable, or too long to read whole.
    return Platform::Error::fromErrno("cannot read the access ACL of " + path);
}

bool NodeAccess::allowsReadWrite(const std::string& path, const PeerCredentials& peer) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    // Root passes whatever the mode or ACL says, but after stat, so a node that does not exist is
    // refused to root too.
    if (peer.uid == 0) {
        return true;
    }
    // An ACL that cannot be read grants nothing.
    const auto acl = readAcl(path);
    return acl && allows(status.st_uid, status.st_gid, status.st_mode, *acl, peer, kReadWrite);
}

} // namespace IOKitServer
