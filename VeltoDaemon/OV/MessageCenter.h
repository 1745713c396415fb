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
            failure.Run([&] { recipient->ForgetMessageCenter(this); });
        }
        failure.RethrowUnlessUnwinding();
    }

    virtual void RegisterRecipient(Recipient* recipient) {
        unsigned long index = recipients.Append(recipient);
        try {
            recipient->RememberMessageCenter(this);
        } catch (...) {
            recipients.Delete(index);
            throw;
        }
    }

    virtual void UnregisterRecipient(Recipient* recipient) {
        for (unsigned long index = recipients.Count(); index-- > 0;) {
            if (recipients[index] != recipient) {
                continue;
            }
            recipient->ForgetMessageCenter(this);
            try {
                recipients.Delete(index);
            } catch (...) {
                recipient->RememberMessageCenter(this);
                throw;
            }
            return;
        }
    }

    virtual bool IsRegistered(Recipient* recipient) { return recipients.Contains(recipient); }

    virtual unsigned long CountRecipients() { return recipients.Count(); }

    virtual void GetNextMessageID(unsigned long long& id) { id = nextMessageID; }

    virtual void DistributeMessage(const T& message, unsigned long long minimumID) {
        unsigned long long id = nextMessageID++;
        unsigned long n = recipients.Count();
        for (unsigned long index = n; index-- > 0;) {
            recipients[index]->ReceiveMessageIf(message, this, id, minimumID);
        }
    }

private:
    Array<Recipient*> recipients;
    unsigned long long nextMessageID;
};

} // namespace OV
