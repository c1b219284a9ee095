#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/concurrency/TaskPriority.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,   ///< chunks advance by a fixed skip
    useMostRecent,  ///< a chunk is always the most recent audio; what falls behind is dropped
};

enum class AudioStreamStartupStrategy {
    startSilent,       ///< the first chunk is padded with leading silence
    rampUpChunkSize,   ///< the first chunks grow from one skip to a full chunk
    waitForFullChunk,  ///< nothing until a full chunk has arrived
};

/// Turns audio arriving in buffers of any size into fixed-length, possibly
/// overlapping chunks of mono float samples, each with its start time on the
/// stream's clock. A client writes audio and either pulls chunks or binds a
/// function that receives every chunk as soon as a write completes it.
///
/// Thread-safe: writers and readers may be on different threads. Bound
/// functions run outside the stream's lock (on the writing thread, or on the
/// shared thread pool for asynchronous bindings), so they may call back into
/// the stream.
class AudioStream {
public:
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;
    };
    using Callback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

    /// Sizes are durations × sampleRate, rounded half away from zero; a
    /// missing skip equals the duration. The buffer holds `bufferCapacitySeconds`
    /// (default: duration + skip). Throws AudioStreamError.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    /// Appends mono samples at the stream's rate. With `atTime`, the samples
    /// are placed so that they end at that time on the stream's clock: zeros
    /// fill a gap, and a stamp earlier than the end overwrites the newest
    /// held samples. Then delivers the chunks now complete to the bound
    /// function, rethrowing its error.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);

    /// Appends a PCM buffer: one in the stream's format (float, mono,
    /// non-interleaved, at its rate) is taken as it is, any other is
    /// converted first. A failed conversion throws and writes nothing.
    void write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);

    /// Appends a captured sample buffer, copied and converted first.
    void write(const platform::audio::SampleBuffer& sampleBuffer,
               std::optional<double> atTime = std::nullopt);

    /// The next chunk, or nothing while too little audio is held.
    std::optional<Chunk> readChunkIfAvailable();

    /// Calls `body` with the next chunk and its start time and returns its
    /// result; nothing (without calling it) when no chunk is available.
    template <class Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::vector<float>{}, 0.0))> {
        auto next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return body(std::move(next->chunk), next->chunkStartTime);
    }

    /// Binds a function that receives every chunk on the writing thread,
    /// replacing any earlier one.
    void bind(Callback callback);

    /// Binds a function that receives every chunk on the shared thread pool;
    /// the write does not wait for it, so calls may overlap and finish in any
    /// order.
    void bind(platform::concurrency::TaskPriority priority, Callback callback);

    void unbind();

    /// Whether a chunk is available now.
    bool hasNewChunk() const;
    /// chunkDuration − chunkSkip, seconds.
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    /// chunkSize − skipSize, samples.
    int64_t overlapSize() const { return chunkSize_ - skipSize_; }

    double sampleRate() const { return sampleRate_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }

private:
    std::optional<Chunk> takeChunk();
    void append(std::span<const float> values, int64_t cap, int64_t target);
    void appendZeros(int64_t count, int64_t cap, int64_t target);
    void drop(int64_t count);
    void deliverChunks();

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const int64_t chunkSize_;
    const int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex lock_;
    int64_t writeIndex_ = 0;
    Callback callback_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    AudioConverter converter_;
};

}  // namespace tessaphone
