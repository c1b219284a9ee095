#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "toolkit/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "toolkit/Diarizer/Offline/Utils/DiarizationSignposter.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// The chunk handler's answer: go on handing out windows, or stop calling the handler.
enum class SegmentationChunkContinuation : int64_t { proceed = 0, stop = 1 };

/// The first stage of the offline diarizer: windows of `windowDurationSeconds` every `samplesPerStep`
/// samples (starts 0, S, 2S, ... below the sample count; the last ones zero-padded) go to the
/// "Segmentation" model in batches of `segmentation.batchSize` ("audio" [n, 1, W] -> "segments"
/// [n, F, C], or [F, C] for one window; "log_probs" or the first multi-array when "segments" is
/// missing). Each frame's class scores become log-probabilities and the hard weights of three local
/// speakers (the powerset table: class 0 none, 1-3 one speaker, 4-6 pairs, 7 all three). Every decoded
/// window is handed to the optional handler at once, so embedding extraction can run alongside.
///
/// Decisions beyond the bare layout: a batch whose output holds another number of windows than it was
/// given fails with `processingFailed` "Segmentation batch produced B windows for n inputs" (no window
/// is dropped silently); scores are read through the output's strides, 16-bit floats widened; an output
/// with no class is an unexpected shape. Logs to "OfflineSegmentation"; each completed run writes one
/// "[Profiling] " timing line to standard error.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    /// The segmentation of the whole source. Throws `noSpeechDetected` for an empty source,
    /// `processingFailed` for the output faults above, the source's, pool's and model's errors, and
    /// CancellationError when `token` is cancelled (before a batch, before a prediction, after a batch).
    SegmentationOutput process(const AudioSampleSource& audioSource,
                               const std::shared_ptr<platform::ml::MLModel>& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               const platform::concurrency::CancellationToken& token = {}) const;

    /// "[Profiling] " + message + "\n" on standard error; a failed write is logged as a warning.
    static void emitProfileLog(std::string_view message);

    const std::vector<std::vector<int64_t>>& powerset() const { return powerset_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

private:
    AppLogger logger_;
    DiarizationSignposter signposter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<int64_t>> powerset_;
};

}  // namespace tessaphone
