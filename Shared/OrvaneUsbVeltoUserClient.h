#pragma once

// The Velto's own user client: the generic connection plus the whole settings record in
// one driver call each, and two pass-through calls that reach any selector. It holds
// the settings model it was made for. ListenForData is the body of the listener
// thread that the daemon hands to Connect.

#include "Shared/OrvaneShDrVeltoUsbUserClient.h"
#include "Shared/PreferenceData.h"

#include <cstddef>
#include <cstdint>

class OrvaneUsbVeltoPreferences;

class OrvaneUsbVeltoUserClient : public OrvaneShDrVeltoUsbUserClient {
public:
    // None without a settings model; otherwise the object holds a reference to it.
    static Retained<OrvaneUsbVeltoUserClient> initWithPreferences(OrvaneUsbVeltoPreferences* prefs);

    IOReturn GetPreferenceData(PreferenceData* data);
    IOReturn SetPreferenceData(PreferenceData* data);
    // Calls `selector` with the first `scalarCount` of s0..s3 and `buffer` as the
    // structure out; `size` holds the capacity on entry and the size written on return.
    IOReturn GetData(uint32_t selector, void* buffer, size_t* size, uint32_t scalarCount,
                     uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3);
    // Calls `selector` with no scalars and `data` as the structure in.
    IOReturn SetData(uint32_t selector, const void* data, size_t size);
    using OrvaneShDrVeltoUsbUserClient::GetData;
    using OrvaneShDrVeltoUsbUserClient::SetData;

    bool HasPreferences() const { return static_cast<bool>(fPreferences); }

protected:
    explicit OrvaneUsbVeltoUserClient(OrvaneUsbVeltoPreferences* prefs);
    ~OrvaneUsbVeltoUserClient() override;

private:
    Retained<OrvaneUsbVeltoPreferences> fPreferences;
};

// The listener thread's body: takes an OrvaneUsbVeltoUserClient, waits on its
// connection's data queue and ends on the stop code, a failed wait, an oversized entry
// or a cleared stop flag. Its result is an IOReturn carried in the pointer.
void* ListenForData(void* object);
