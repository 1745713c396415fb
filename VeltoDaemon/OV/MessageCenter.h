#pragma once

#include "VeltoDaemon/OV/Array.h"
#include "VeltoDaemon/OV/DeferredException.h"
#include "VeltoDaemon/OV/MessageRecipient.h"

namespace OV {

// Hands messages of type T to its registered recipients, the most recently registered
// first. Messages are numbered from 1; a distribution may be limited to recipients whose
// last message from this center had at least a given ID. The center owns no recipient.
template <typename T> class MessageCenter {
public:
    using Recipient = MessageRecipient<T>;

    MessageCenter() : nextMessageID(1) {}
    MessageCenter(const MessageCenter&) = delete;
    MessageCenter& operator=(const MessageCenter&) = delete;

    // The recipients live on, registered nowhere.
    virtual ~MessageCenter() noexcept(false) {
        DeferredException failure;
        for (unsigned long index = recipients.Count(); index-- > 0;) {
            Recipient* recipient = recipients[index];
            if (recipient != nullptr) {
                failure.Run([&] { recipient->ForgetMessageCenter(this); });
            }
        }
        failure.RethrowUnlessUnwinding();
    }

    virtual void RegisterRecipient(Recipient* recipient) {
        unsigned long index = recipients.Append(recipient);
        try {
            recipient->RememberMessageCenter(this);
        } catch (...) {
            try {
                recipients.Delete(index);
            } catch (...) {
                // The recipient has no tracker for us, so it would never come back to
                // remove this entry: blank it where it stands.
                Blank(recipient, index);
            }
            throw;
        }
    }

    virtual void UnregisterRecipient(Recipient* recipient) {
        // A blanked entry is nobody's to remove.
        if (recipient == nullptr) {
            return;
        }
        for (unsigned long index = recipients.Count(); index-- > 0;) {
            if (recipients[index] != recipient) {
                continue;
            }
            recipient->ForgetMessageCenter(this);
            try {
                recipients.Delete(index);
            } catch (...) {
                try {
                    recipient->RememberMessageCenter(this);
                } catch (...) {
                    // Without its tracker the recipient would never remove this entry.
                    Blank(recipient, index);
                }
                throw;
            }
            return;
        }
    }

    virtual bool IsRegistered(Recipient* recipient) { return recipients.Contains(recipient); }

    virtual unsigned long CountRecipients() {
        unsigned long live = 0;
        for (unsigned long index = recipients.Count(); index-- > 0;) {
            live += recipients[index] != nullptr ? 1 : 0;
        }
        return live;
    }

    virtual void GetNextMessageID(unsigned long long& id) { id = nextMessageID; }

    virtual void DistributeMessage(const T& message, unsigned long long minimumID) {
        unsigned long long id = nextMessageID++;
        unsigned long n = recipients.Count();
        for (unsigned long index = n; index-- > 0;) {
            if (Recipient* recipient = recipients[index]) {
                recipient->ReceiveMessageIf(message, this, id, minimumID);
            }
        }
    }

    // For a recipient that is going away although its unregistration failed: every entry
    // naming it is blanked in place, which needs no memory and so cannot fail, and the
    // center never reaches the departed recipient again.
    void AbandonRecipient(Recipient* recipient) { Blank(recipient, kEveryIndex); }

private:
    static constexpr unsigned long kEveryIndex = ~0UL;

    struct BlankProbe {
        Recipient* recipient;
        unsigned long index;
    };

    static bool BlankEntry(Array<Recipient*>& /*array*/, unsigned long index, Recipient*& element,
                           unsigned long data) {
        auto* probe = reinterpret_cast<BlankProbe*>(data);
        if (element == probe->recipient && (probe->index == kEveryIndex || probe->index == index)) {
            element = nullptr;
        }
        return true;
    }

    void Blank(Recipient* recipient, unsigned long index) {
        BlankProbe probe{recipient, index};
        recipients.ForEach(&BlankEntry, reinterpret_cast<unsigned long>(&probe));
    }

    Array<Recipient*> recipients;
    unsigned long long nextMessageID;
};

} // namespace OV
