/*
 * Supplies the stall-watchdog queue, falling back to one shared queue that is created once and
 * never deleted.
 */
#include "toolkit/Shared/Download/DownloadContext.hpp"

namespace tessaphone {

platform::concurrency::SerialQueue& DownloadContext::resolvedWatchdogQueue() const {
    if (watchdogQueue) return *watchdogQueue;
    static auto* const shared = new platform::concurrency::SerialQueue(stallWatchdogQueueLabel);
    return *shared;
}

}  // namespace tessaphone
