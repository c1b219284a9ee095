#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "toolkit/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// The LS-EEND feature front end: audio in pieces of any length and rate in, model steps out.
/// Audio is resampled to the model's rate, cut into overlapping audio chunks, turned into base-10
/// log-mel frames (periodic Hann, clamped floor 1e-10, no pre-emphasis; frame j centred on sample
/// j × hop), normalised by the running mean of every frame since the last reset, and cut into
/// overlapping mel chunks of the model's length. Each step fills the one shared `LSEENDInput` with
/// the chunk, its validity mask (the model's delay: `convDelay` zeros at the head of a stream) and
/// its warm-up count. Every operation runs under one lock; the model step that reads the input
/// returned by `emitNextChunk` runs outside it.
class LSEENDFeatureProvider {
public:
    /// All of the front end's state, with a deep copy of the model state.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        int64_t cmnCount = 0;
        int64_t decoderMaskEnd = 0;
    };

    /// Fresh, or restored from a snapshot. Throws when the input cannot be made.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

    /// Appends samples (resampled first when a rate is given and differs from the model's, as the
    /// next piece of one stream: the resampler's look-ahead waits for `finishStream`), and with
    /// `eagerPreprocessing` turns the ready audio into mel frames at once. A resampling error is
    /// thrown with nothing appended.
    void enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate, bool eagerPreprocessing);
    /// Reads and resamples a whole file (before taking the lock), appends and processes it; the
    /// number of samples appended.
    int64_t enqueueAudioFile(const std::filesystem::path& url);
    /// Ends the stream of `enqueueAudio`: appends what the resampler held back.
    void finishStream();
    /// Ends the stream (`finishStream`), then appends the silence that brings every real frame and every delayed output through the
    /// model, rounded up to whole audio chunks (plus one more chunk when mel chunks have a right
    /// context, which the last chunk would otherwise wait for); with `flush` processes the audio
    /// queue.
    void drainRightContextWithSilence(bool flush);
    /// The shared input filled with the next step, or nothing when no whole mel chunk is ready.
    std::shared_ptr<LSEENDInput> emitNextChunk();
    /// Mel chunks ready (audio not yet processed is not counted).
    int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    /// Restores queues and normalisation from the snapshot; the model state too unless
    /// `keepingState`.
    void rollback(Snapshot snapshot, bool keepingState);
    void reset();

    /// The resampled samples of a file at the model's rate (no lock taken).
    std::vector<float> readAudioFile(const std::filesystem::path& url) const;
    /// Appends already converted samples and processes them.
    void appendConverted(std::span<const float> samples);

    int64_t flushSampleCount() const { return flushSampleCount_; }
    const std::vector<float>& decoderMask() const { return decoderMask_; }

private:
    void processAudioQueue();

    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    StreamingAudioConverter stream_;
    std::shared_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    int64_t cmnCount_ = 0;
    int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    float log10Scale_ = 0.4342945f;
    std::vector<float> decoderMask_;
    int64_t flushSampleCount_ = 0;
    int64_t chunkFrames_ = 0;
    int64_t nMels_ = 0;
    int64_t melRightContextFrames_ = 0;
    double sampleRate_ = 0;
};

}  // namespace tessaphone
