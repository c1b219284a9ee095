#pragma once

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/concurrency/SerialQueue.hpp"

namespace tessaphone {

/// What a download runs under besides its arguments: the caller's cancellation, the clock of the retry
/// back-off, and the queue of the stall watchdog.
///
/// The defaults are the real ones: the system clock and the process-wide serial queue
/// "com.tessaphone.download.stall-watchdog" (driven by the system clock). Tests pass a ManualClock and a
/// queue made with that clock (same label) so that back-off waits and stall windows pass without
/// sleeping. The clock and the queue must outlive every download that uses them.
struct DownloadContext {
    platform::concurrency::CancellationToken token;
    platform::concurrency::Clock* clock = nullptr;
    platform::concurrency::SerialQueue* watchdogQueue = nullptr;

    platform::concurrency::Clock& resolvedClock() const {
        return clock ? *clock : platform::concurrency::Clock::system();
    }
    /// The given queue, or the process-wide stall-watchdog queue (made on first use, never destroyed).
    platform::concurrency::SerialQueue& resolvedWatchdogQueue() const;
};

/// The label of the stall-watchdog queue.
inline constexpr const char* stallWatchdogQueueLabel = "com.tessaphone.download.stall-watchdog";

}  // namespace tessaphone
