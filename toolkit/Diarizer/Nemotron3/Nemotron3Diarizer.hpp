#pragma once

#include <optional>
#include <span>
#include <vector>

#include "toolkit/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Segment.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// Runs the Nemotron 3 model over 16 kHz mono audio and returns per-speaker activity on a 10 ms
/// grid (frame-major, `numSpeakers` values per frame): for a whole recording at once (chunks a
/// caller's speech mask marks silent are skipped and read as zeros) or streamed in pieces (chunk
/// results as soon as the features allow). Keeps no timeline; `segments` turns probabilities into
/// speaker runs. Not thread-safe: one caller at a time.
///
/// Streaming decisions: the front end moves past a chunk only after the chunk ran, and results of
/// chunks that succeeded before a failing one are returned at the start of the next call (nothing
/// is lost and the failing chunk can be retried); audio appended after `finishStream()` is ignored
/// (one warning) until `reset()`.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        int64_t chunkCount = 0;
        int64_t skippedChunks = 0;
    };

    struct CompleteResult {
        std::vector<float> probabilities;
        int64_t frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config& config() const { return config_; }
    int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }

    /// A whole recording; `speechMask` holds one entry per 10 ms mel frame (true = speech). Starts
    /// from a fresh streaming side (a stream in progress is dropped).
    CompleteResult processComplete(std::span<const float> audio,
                                   const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    /// Appends samples to the stream.
    void appendAudio(std::span<const float> audio);
    /// Every chunk complete so far.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    /// The remaining chunks; a second call before `reset()` gives an empty list.
    std::vector<Nemotron3ChunkResult> finishStream();
    void reset();

    /// One externally prepared chunk through the model and the state update. A chunk shorter than
    /// the model's is zero-padded; the lengths are kept within the chunk.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int64_t chunkMelLength, int64_t leftOffsetMel,
                              int64_t rightOffsetMel);

    /// Runs of frames strictly above `threshold` per speaker, at least `minDurationSeconds` long,
    /// sorted by start (stable). `frameCount` is limited to the frames `probabilities` holds.
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int64_t frameCount,
                                                  int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    Nemotron3ChunkResult runChunk(std::span<const float> features, int64_t length, int64_t leftOffsetMel,
                                  int64_t rightOffsetMel, PipelineProfile* profile);
    std::vector<Nemotron3ChunkResult> runChunks(bool final);
    void resetStreamingSide();

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_{"Nemotron3Diarizer"};
    Nemotron3StreamingFrontend frontend_;
    AudioMelSpectrogram wholeRecordingMel_;
    bool streamFinished_ = false;
    bool warnedAfterFinish_ = false;
    int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    std::vector<Nemotron3ChunkResult> undelivered_;
};

}  // namespace tessaphone
