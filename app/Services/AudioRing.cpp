/*
 * Keeps the newest samples of the first capture channel in a fixed-size circular buffer, together
 * with the host time at which the latest audio ends. `write` runs on the capture callback and
 * advances a running frame count. `read`, `position` and `idleTime` turn that count and end time
 * back into samples, sample positions and silence length. The lock guards only the count and end
 * time: `read` copies samples outside it, then checks whether the writer overtook the copy.
 */
#include "app/Services/AudioRing.hpp"

#include <algorithm>

namespace vesk {

namespace {
constexpr double nanosecondsPerSecond = 1e9;
}

AudioRing::AudioRing(double sampleRate, double seconds, HostClock hostClock)
    : sampleRate_(sampleRate),
      capacity_(std::max<int64_t>(1, static_cast<int64_t>(sampleRate * seconds))),
      buffer_(new float[static_cast<size_t>(capacity_)]()),
      ticksPerFrame_(nanosecondsPerSecond / sampleRate),
      hostClock_(std::move(hostClock)),
      openedHostTime_(hostClock_()) {}

void AudioRing::write(std::span<const platform::audio::AudioBuffer> buffers, int64_t frames,
                      const platform::audio::AudioTimeStamp& timeStamp) {
    if (frames <= 0 || buffers.empty() || buffers[0].data == nullptr) {
        return;
    }
    const platform::audio::AudioBuffer& first = buffers[0];
    // One buffer with several channels is interleaved, so step by the channel count; with one
    // buffer per channel, take every float of the first. Example: one stereo buffer gives stride
    // 2.
    const uint64_t stride = buffers.size() == 1 && first.numberChannels > 1 ? first.numberChannels : 1;
    const uint64_t frameBytes = stride * sizeof(float);
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(first.dataByteSize / frameBytes), frames);
    const uint64_t hostTime = (timeStamp.flags & platform::audio::AudioTimeStamp::hostTimeValid) != 0
                                  ? timeStamp.hostTime
                                  : hostClock_();
    const auto* source = static_cast<const float*>(first.data);

    std::lock_guard guard(lock_);
    if (first.dataByteSize >= frameBytes) {
        int64_t slot = total_ % capacity_;
        for (int64_t k = 0; k < n; ++k) {
            buffer_[static_cast<size_t>(slot)] = source[stride * static_cast<uint64_t>(k)];
            if (++slot == capacity_) {
                slot = 0;
            }
        }
    }
    total_ += n;
    // The end time is the block's start time plus its length: at 48000 Hz, 480 frames add
    // 10,000,000 ns.
    endHostTime_ = hostTime + static_cast<uint64_t>(ticksPerFrame_ * static_cast<double>(n));
}

std::tuple<std::vector<float>, int64_t, uint64_t> AudioRing::read(int64_t position) const {
    int64_t total = 0;
    uint64_t endHostTime = 0;
    {
        std::lock_guard guard(lock_);
        total = total_;
        endHostTime = endHostTime_;
    }
    // Samples older than `capacity_` frames have been overwritten, so an older position starts at
    // the oldest sample still held.
    int64_t start = std::max(position, total - capacity_);
    if (start <= 0) {
        if (total <= 0) {
            return {{}, total, endHostTime};
        }
        start = 0;
    }
    if (start >= total) {
        return {{}, total, endHostTime};
    }
    const int64_t n = total - start;
    std::vector<float> samples(static_cast<size_t>(n));
    const int64_t first = start % capacity_;
    const int64_t head = std::min(n, capacity_ - first);
    std::copy_n(buffer_.get() + first, head, samples.begin());
    std::copy_n(buffer_.get(), n - head, samples.begin() + head);

    int64_t totalAfter = 0;
    {
        std::lock_guard guard(lock_);
        totalAfter = total_;
    }
    // Frames written during the copy may have replaced its oldest part. Example: capacity 100,
    // start 50, total 160 after the copy gives 10 samples dropped from the front.
    const int64_t overwritten = totalAfter - capacity_ - start;
    if (overwritten > 0) {
        samples.erase(samples.begin(), samples.begin() + std::min(n, overwritten));
    }
    return {std::move(samples), total, endHostTime};
}

int64_t AudioRing::position(uint64_t hostTime) const {
    std::lock_guard guard(lock_);
    // An end time of 0 means nothing has been written yet.
    if (endHostTime_ == 0) {
        return total_;
    }
    int64_t back = 0;
    if (hostTime < endHostTime_) {
        // Counts frames back from the end by the time difference; a time at or after the end maps
        // to `total_`.
        back = static_cast<int64_t>(static_cast<double>(endHostTime_ - hostTime) / ticksPerFrame_);
    }
    return std::max({int64_t{0}, total_ - back, total_ - capacity_});
}

int64_t AudioRing::total() const {
    std::lock_guard guard(lock_);
    return total_;
}

double AudioRing::idleTime() const {
    uint64_t last = 0;
    {
        std::lock_guard guard(lock_);
        last = std::max(endHostTime_, openedHostTime_);
    }
    const uint64_t now = hostClock_();
    // A clock reading at or before the last audio counts as no idle time.
    return now > last ? static_cast<double>(now - last) / nanosecondsPerSecond : 0.0;
}

}  // namespace vesk
