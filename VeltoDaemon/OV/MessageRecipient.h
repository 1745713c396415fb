#pragma once

#include "VeltoDaemon/OV/Array.h"
#include "VeltoDaemon/OV/DeferredException.h"

namespace OV {

template <typename T> class MessageCenter;

// The receiving side of a MessageCenter. For every registration it keeps a tracker with the
// ID of the last message it took from that center; the center and the recipient always link
// and unlink together, and destroying either side removes both links.
template <typename T> class MessageRecipient {
public:
    struct MessageCenterTracker {
        unsigned long long lastMessageID;
        MessageCenter<T>* center;
    };
    using TrackerArray = Array<MessageCenterTracker>;

    MessageRecipient() = default;
    MessageRecipient(const MessageRecipient&) = delete;
    MessageRecipient& operator=(const MessageRecipient&) = delete;

    virtual void RememberMessageCenter(MessageCenter<T>* center) {
        trackers.Append(MessageCenterTracker{0, center});
    }

    virtual void ForgetMessageCenter(const MessageCenter<T>* center) {
        for (unsigned long index = trackers.Count(); index-- > 0;) {
            if (trackers[index].center == center) {
                trackers.Delete(index);
                return;
            }
        }
    }

    virtual void ReceiveMessageIf(const T& message, MessageCenter<T>* center,
                                  unsigned long long messageID, unsigned long long minimumID) {
        MessageCenterTracker probe{0, center};
        trackers.ForEach(&FindTrackerByCenter, reinterpret_cast<unsigned long>(&probe));
        if (probe.lastMessageID < minimumID) {
            return;
        }
        ReceiveMessage(message);
        probe.lastMessageID = messageID;
        trackers.ForEach(&SetTrackerIDByCenter, reinterpret_cast<unsigned long>(&probe));
    }

    // Leaves every center it belongs to. Each UnregisterRecipient comes back into
    // ForgetMessageCenter and removes the tracker at the end, so walking from the last
    // tracker to the first always finds the next one in place. An unregistration that
    // fails leaves the center's entry behind; the center is then told to blank it, since
    // it would otherwise call into a recipient that no longer exists.
    virtual ~MessageRecipient() noexcept(false) {
        DeferredException failure;
        for (unsigned long index = trackers.Count(); index-- > 0;) {
            MessageCenter<T>* center = trackers[index].center;
            failure.Run([&] {
                try {
                    center->UnregisterRecipient(this);
                } catch (...) {
                    center->AbandonRecipient(this);
                    throw;
                }
            });
        }
        failure.RethrowUnlessUnwinding();
    }

    virtual void ReceiveMessage(const T& message) = 0;

    static bool FindTrackerByCenter(TrackerArray& /*array*/, unsigned long /*index*/,
                                    MessageCenterTracker& element, unsigned long data) {
        auto* probe = reinterpret_cast<MessageCenterTracker*>(data);
        if (element.center != probe->center) {
            return true;
        }
        probe->lastMessageID = element.lastMessageID;
        return false;
    }

    static bool SetTrackerIDByCenter(TrackerArray& /*array*/, unsigned long /*index*/,
                                     MessageCenterTracker& element, unsigned long data) {
        auto* probe = reinterpret_cast<MessageCenterTracker*>(data);
        if (element.center != probe->center) {
            return true;
        }
        element.lastMessageID = probe->lastMessageID;
        return false;
    }

    // The number of registrations, for inspection.
    unsigned long CountTrackers() const { return trackers.Count(); }

private:
    TrackerArray trackers;
};

} // namespace OV

#include "VeltoDaemon/OV/MessageCenter.h"
