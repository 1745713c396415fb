/*
 * Supplies the wait between open attempts through an atomic function pointer, so it can be swapped
 * while another thread retries.
 */
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetry.h"
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetryTesting.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace OV::USB {

namespace {

void RealSleep(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::atomic<Testing::SleepFunction> gSleep{&RealSleep};

} // namespace

void SleepBeforeOpenRetry() {
    gSleep.load()(kExclusiveOpenRetrySeconds);
}

// A null argument puts RealSleep back, so gSleep never holds null and is called unchecked.
Testing::SleepFunction Testing::ReplaceOpenRetrySleep(SleepFunction sleep) {
    return gSleep.exchange(sleep ? sleep : &RealSleep);
}

} // namespace OV::USB
