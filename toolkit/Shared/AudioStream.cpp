/*
 * Collects mono float samples at a fixed rate into a linear buffer and cuts them into chunks of
 * chunkSize_ samples, each starting skipSize_ after the previous one. Each chunk's start time is
 * derived from bufferStartTime_. Writes convert buffers to the target format, place samples by
 * their optional timestamp and trim the oldest audio on overflow. They then hand every ready chunk
 * to the bound callback outside the lock. lock_ guards all buffer state, and readers take it
 * shared.
 */
#include "toolkit/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/concurrency/ThreadPool.hpp"
#include "toolkit/Shared/AudioStreamError.hpp"

namespace tessaphone {

namespace {

// Rounds to the nearest sample: 0.5 s at 16000 Hz gives 8000. A NaN or infinite product counts as
// 0, which the callers then reject.
int64_t samplesIn(double seconds, double sampleRate) {
    const double samples = std::round(seconds * sampleRate);  // half away from zero
    return std::isfinite(samples) ? static_cast<int64_t>(samples) : 0;
}

int64_t validatedChunkSize(double duration, double sampleRate) {
    const int64_t size = samplesIn(duration, sampleRate);
    if (size < 1) throw AudioStreamError::invalidChunkDuration();
    return size;
}

// The skip lies between 1 sample and one chunk, so chunks may overlap but never leave gaps.
int64_t validatedSkipSize(double skip, double sampleRate, int64_t chunkSize) {
    const int64_t size = samplesIn(skip, sampleRate);
    if (size < 1 || size > chunkSize) throw AudioStreamError::invalidChunkSkip();
    return size;
}

}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate,
                         std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(validatedChunkSize(chunkDuration_, sampleRate)),
      skipSize_(validatedSkipSize(chunkSkip_, sampleRate, chunkSize_)),
      chunkingStrategy_(chunkingStrategy),
      converter_(platform::audio::AudioFormat::standard(sampleRate, 1)) {
    // The default is one chunk plus one skip: 10 s + 2 s at 16000 Hz gives 192000 samples.
    // Capacity must hold at least one full chunk.
    const int64_t capacity =
        samplesIn(bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_), sampleRate);
    if (capacity < chunkSize_) throw AudioStreamError::bufferTooSmall();
    buffer_.assign(static_cast<size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The zeroed buffer stands in for earlier silence. With a 10 s chunk and a 2 s skip,
            // the first chunk comes after 2 s of audio and starts 8 s before streamStartTime.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            // Chunks start at skipSize_ samples and grow by skipSize_ each time until they reach
            // chunkSize_.
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    {
        std::unique_lock guard(lock_);
        const auto n = static_cast<int64_t>(samples.size());
        const auto capacity = static_cast<int64_t>(buffer_.size());
        const int64_t target =
            chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? capacity : temporaryChunkSize_;
        if (atTime) {
            // A timestamp fixes where this write ends: afterwards the held samples end at atTime's
            // sample index. E.g. a buffer starting at 0 s at 16000 Hz, with 1000 held, 160 new and
            // atTime 0.08 s: end is 1160 and wanted is 1280, so 120 zeros go first.
            const int64_t end = samplesIn(bufferStartTime_, sampleRate_) + writeIndex_ + n;
            const int64_t wanted = samplesIn(*atTime, sampleRate_);
            if (wanted > end) {
                // Leave room for the samples themselves after the gap.
                appendZeros(wanted - end, std::max<int64_t>(capacity - n, 0),
                            std::max<int64_t>(target - n, 0));
            } else if (wanted < end) {
                // An earlier timestamp rewinds over the newest held samples; rewinding past the
                // buffer start moves bufferStartTime_ back instead.
                writeIndex_ -= end - wanted;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples, capacity, target);
    }
    deliverChunks();
}

void AudioStream::write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.isTargetFormat(buffer.format())
                                           ? converter_.extractFloatArray(buffer)
                                           : converter_.convertBuffer(buffer, converter_.targetFormat());
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const std::vector<float> samples = converter_.convertBuffer(*buffer, converter_.targetFormat());
    write(std::span<const float>(samples), atTime);
}

void AudioStream::append(std::span<const float> values, int64_t cap, int64_t target) {
    auto n = static_cast<int64_t>(values.size());
    // E.g. cap and target 100, 10 held, 150 new: excess is 60, so all 10 held are dropped and the
    // first 50 new are skipped, leaving 100. The start time advances for both.
    if (writeIndex_ + n > cap) {
        // Drop the oldest of held-then-new samples so that exactly `target` remain.
        const int64_t excess = writeIndex_ + n - target;
        const int64_t skippedNew = std::max<int64_t>(excess - writeIndex_, 0);
        drop(std::min(excess, writeIndex_));
        bufferStartTime_ += static_cast<double>(skippedNew) / sampleRate_;
        values = values.subspan(static_cast<size_t>(skippedNew));
        n -= skippedNew;
    }
    std::memcpy(buffer_.data() + writeIndex_, values.data(), static_cast<size_t>(n) * sizeof(float));
    writeIndex_ += n;
}

// Trims the same way as append, but for a run of silence; the caller has already shrunk cap and
// target by the samples still to come.
void AudioStream::appendZeros(int64_t count, int64_t cap, int64_t target) {
    if (writeIndex_ + count > cap) {
        const int64_t excess = writeIndex_ + count - target;
        const int64_t skippedNew = std::max<int64_t>(excess - writeIndex_, 0);
        drop(std::min(excess, writeIndex_));
        bufferStartTime_ += static_cast<double>(skippedNew) / sampleRate_;
        count -= skippedNew;
    }
    std::fill_n(buffer_.begin() + writeIndex_, count, 0.0f);
    writeIndex_ += count;
}

// Shifts the remaining held samples to the front; every caller passes at most writeIndex_.
void AudioStream::drop(int64_t count) {
    if (count <= 0) return;
    std::memmove(buffer_.data(), buffer_.data() + count,
                 static_cast<size_t>(writeIndex_ - count) * sizeof(float));
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock guard(lock_);
    return takeChunk();
}

// The caller holds lock_ exclusively.
std::optional<AudioStream::Chunk> AudioStream::takeChunk() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk result;
    // A fixed skip takes the chunk from the buffer start; sliding takes the newest samples.
    const int64_t start = chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip
                              ? 0
                              : writeIndex_ - temporaryChunkSize_;
    result.chunk.assign(buffer_.begin() + start, buffer_.begin() + start + temporaryChunkSize_);
    result.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;

    // A full chunk drops the oldest samples, so the next chunk needs skipSize_ more: a fixed skip
    // drops exactly skipSize_, and sliding keeps only the newest chunkSize_ - skipSize_. While
    // ramping, nothing is dropped and the next chunk is skipSize_ longer, e.g. chunk 4 and skip 1
    // give sizes 1, 2, 3, 4.
    if (temporaryChunkSize_ == chunkSize_) {
        drop(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip
                 ? skipSize_
                 : writeIndex_ - (chunkSize_ - skipSize_));
    } else {
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return result;
}

void AudioStream::deliverChunks() {
    for (;;) {
        // The callback is copied and called with no lock held, so it may call back into the
        // stream. It is reread on each pass, so unbind stops delivery at the next chunk.
        Callback callback;
        {
            std::shared_lock guard(lock_);
            callback = callback_;
        }
        if (!callback) return;
        auto chunk = readChunkIfAvailable();
        if (!chunk) return;
        callback(std::move(chunk->chunk), chunk->chunkStartTime);
    }
}

void AudioStream::bind(Callback callback) {
    std::unique_lock guard(lock_);
    callback_ = std::move(callback);
}

void AudioStream::bind(platform::concurrency::TaskPriority, Callback callback) {
    // Every queued task shares this callback, and each chunk runs on the shared pool, so calls can
    // still arrive after unbind.
    auto shared = std::make_shared<Callback>(std::move(callback));
    bind([shared](std::vector<float> chunk, double chunkStartTime) {
        // The pool's future is dropped: the write does not wait for the call.
        (void)platform::concurrency::ThreadPool::shared().submit(
            [shared, chunk = std::move(chunk), chunkStartTime]() mutable {
                (*shared)(std::move(chunk), chunkStartTime);
            });
    });
}

void AudioStream::unbind() {
    std::unique_lock guard(lock_);
    callback_ = nullptr;
}

// Uses the same readiness test as takeChunk, without taking a chunk.
bool AudioStream::hasNewChunk() const {
    std::shared_lock guard(lock_);
    return writeIndex_ >= temporaryChunkSize_;
}

}  // namespace tessaphone
