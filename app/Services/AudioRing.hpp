#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "platform/audio/AudioBuffer.hpp"
#include "platform/audio/AudioTimeStamp.hpp"

namespace vesk {

/// The hand-over point between the capture stream's real-time callback and the
/// recorder's queue: the last `seconds` of the microphone's first channel at
/// the device's own rate, with a running sample count and the host time just
/// after the newest sample.
///
/// Sample i (counted from the ring's creation) lives at `buffer[i mod capacity]`;
/// the ring holds the samples max(0, total − capacity) … total − 1. Host times
/// are `CLOCK_MONOTONIC` nanoseconds, read from `hostClock`.
///
/// One writer (the real-time thread: `write` takes only the ring's lock and
/// never allocates) and one reader (`read` copies without the lock and drops
/// afterwards whatever the writer overwrote meanwhile).
class AudioRing {
public:
    using HostClock = std::function<uint64_t()>;

    AudioRing(double sampleRate, double seconds, HostClock hostClock);
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    double sampleRate() const { return sampleRate_; }
    int64_t capacity() const { return capacity_; }

    /// Real-time thread: keeps the first channel of the first buffer.
    void write(std::span<const platform::audio::AudioBuffer> buffers, int64_t frames,
               const platform::audio::AudioTimeStamp& timeStamp);

    /// The samples from `position` (or the oldest held) to the newest, the new
    /// read position (the total at the time of reading) and the host time just
    /// after the returned samples.
    std::tuple<std::vector<float>, int64_t, uint64_t> read(int64_t position) const;

    /// The index of the sample recorded at `hostTime`, clamped to what the ring
    /// still holds. Takes the ring's lock.
    int64_t position(uint64_t hostTime) const;

    /// Samples ever written.
    int64_t total() const;

    /// Seconds since the newest sample arrived (since the ring's creation when
    /// none did).
    double idleTime() const;

private:
    double sampleRate_;
    int64_t capacity_;
    std::unique_ptr<float[]> buffer_;
    mutable std::mutex lock_;
    int64_t total_ = 0;
    uint64_t endHostTime_ = 0;
    double ticksPerFrame_;
    HostClock hostClock_;
    uint64_t openedHostTime_;
};

}  // namespace vesk
