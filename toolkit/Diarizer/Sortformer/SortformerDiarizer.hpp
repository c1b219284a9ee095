#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Diarizer/Diarizer.hpp"
#include "toolkit/Diarizer/DiarizerTimelineConfig.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerModels.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"

namespace tessaphone {

/// The streaming diarizer on the Sortformer model: audio of any rate in pieces of any size goes
/// through a running log-mel stream (the same frames as the whole-recording front end), is cut into
/// chunks of `chunkLen` model frames with left and right context, and each complete chunk runs
/// through the model with the speaker cache and FIFO; the chunk's core probabilities enter the
/// timeline as finalized and its right context's as tentative, every 0.08 s of audio, for four
/// speaker slots that stay stable for the session. Speakers can be enrolled by name, and whole
/// recordings diarized at once.
///
/// One mutex serialises every operation, model runs included; the timeline has its own and is
/// taken only inside it. A chunk whose model run or state update fails is not consumed (a later
/// `process()` runs it again), and the chunks that succeeded before it in the same call reach the
/// timeline before the error is rethrown. Until a model is installed, at most the last 60 s of
/// features are kept. Cancellation: the token given with `setCancellationToken` is checked before
/// every chunk (platform::concurrency::CancellationError).
class SortformerDiarizer final : public Diarizer {
public:
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    /// Loads the model package at `mainModelPath` (outside the lock), checks its geometry, installs it
    /// and starts a fresh session (speakers dropped).
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    /// The same with models already loaded.
    void initialize(SortformerModels models);

    const SortformerConfig& config() const { return config_; }
    /// A copy of the streaming state.
    SortformerStreamingState state() const;
    void setCancellationToken(platform::concurrency::CancellationToken token);

    bool isAvailable() const override;
    int64_t numFramesProcessed() const override;
    std::optional<int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<int64_t> numSpeakers() const override { return config_.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    /// 16 kHz samples as they are.
    void addAudio(std::span<const float> samples);
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    /// Mel frames kept while no model is installed: 60 s.
    static constexpr int64_t maxUninstalledFeatureFrames = 6000;

private:
    /// A chunk of the feature buffer, not yet consumed.
    struct PendingChunk {
        int64_t firstRow = 0;
        int64_t endRow = 0;
        int64_t coreEnd = 0;
    };
    /// What a run of chunks produced; `failure` is set when a chunk failed after the others.
    struct ChunkRun {
        std::vector<float> finalized;
        int64_t finalizedFrames = 0;
        std::vector<float> tentative;
        int64_t chunks = 0;
        std::exception_ptr failure;
    };

    std::vector<float> normalizeSamples(std::span<const float> samples,
                                        std::optional<double> sourceSampleRate) const;
    void installLocked(SortformerModels models);
    void validateConfigMatch(const SortformerModels& models) const;

    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    /// Appends samples to the stream; false when they were dropped (stream exhausted).
    bool intakeLocked(std::span<const float> samples);
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(int64_t count);
    void padAndEmitRemainingMelLocked();
    void limitUninstalledFeaturesLocked();
    /// Feature rows kept, from the first one a chunk may still reach.
    int64_t keptFeatureRowsLocked() const;
    std::optional<PendingChunk> peekNextChunkLocked() const;
    /// Moves past the chunk's core; the rows no later chunk reaches are counted as consumed.
    void consumeChunkLocked(const PendingChunk& chunk);
    /// Removes the consumed rows from the front of the feature buffer in one move.
    void dropConsumedFeaturesLocked();
    /// Runs every complete chunk, then drops the rows they consumed.
    ChunkRun runChunksLocked();
    /// Hands a run's frames to the timeline (counting them); nothing when it confirmed none.
    std::optional<DiarizerTimelineUpdate> deliverLocked(const ChunkRun& run);
    std::optional<DiarizerTimelineUpdate> processLocked();
    std::shared_ptr<DiarizerSpeaker> enrollLocked(std::span<const float> samples, const std::string& namePart,
                                                  const std::optional<std::string>& named, bool overwriting);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    int64_t numFramesProcessed_ = 0;
    int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    SortformerConfig config_;
    AppLogger logger_{"SortformerDiarizerPipeline"};
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    bool warnedUninstalledFeatures_ = false;
    std::vector<float> featureBuffer_;
    /// Rows at the front of `featureBuffer_` that no chunk reaches any more; they leave it when the
    /// chunk loop stops, so working through a long buffer stays linear in its length. Chunk rows and
    /// `startFeat_` count from the first row after them.
    int64_t consumedFeatureRows_ = 0;
    int64_t startFeat_ = 0;
    int64_t diarizerChunkIndex_ = 0;
    platform::concurrency::CancellationToken cancellation_;
    StreamingAudioConverter streamConverter_;  // the stream of addAudio and process
};

}  // namespace tessaphone
