#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "toolkit/ASR/Parakeet/WordTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Live recognition with the unified transducer models and a streaming encoder that sees a fixed
/// window of left context, one chunk and right context (`UnifiedConfig`'s three frame counts).
///
/// Audio is appended in buffers of any size; `processBufferedAudio` runs one encoder window per
/// complete chunk (`UnifiedStreamingWindower`) and decodes that chunk's frames greedily, the decoder
/// state carried from window to window. The transcript grows token by token; token timings (from
/// the start of the stream, one encoder frame each) wait in a list until the caller takes them, and
/// the partial callback receives the transcript after every window that emitted a token. `finish`
/// decodes the rest of the stream with a final window that ends at the last sample.
///
/// Loading goes through the family's loader (`UnifiedModelLoader`, streaming encoder):
/// `loadModels(to, ...)` treats its folder as the models root (files in root/folderName(repo)) and
/// asks the hub for the streaming variant of the configuration, so the streaming encoder is
/// downloaded with the rest. A load builds the whole set before installing it: a failed load leaves
/// the previous set (or none) in place.
///
/// Failures: a window whose encoder or decoder fails is not retried, but its frames are not lost:
/// the decoded position moves only after a successful decode, so the next window (which still
/// covers them) decodes them. Only when failures persist beyond the left context are frames
/// skipped, with a warning.
///
/// An actor: processing, reset, clean-up and load installation run one at a time; `appendAudio`
/// and the getters may come at any time (also while a window waits for the encoder). The callback
/// runs inside the processing call, after the recognizer's state lock is released.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(platform::ml::MLModelConfiguration configuration);

    /// Downloads what is missing into `to` (a models root; the default one when absent), then loads.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    /// Loads the model files of `folder` (the model folder itself); no network.
    void loadModelsFrom(const std::filesystem::path& folder);
    bool isLoaded() const;

    /// Takes the token timings recognised since the last call.
    std::vector<TokenTiming> consumeTokenTimings();
    /// Takes the same list as `consumeTokenTimings`, grouped into words.
    std::vector<WordTiming> consumeWordTimings();
    /// Every token id emitted since the last reset.
    std::vector<int64_t> accumulatedTokenIds() const;
    /// Windows processed since the last reset.
    int64_t processedChunks() const;

    // StreamingAsrManager
    /// Family name + " (" + latency + "ms)", e.g. "Parakeet Unified 0.6B (2080ms)".
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    /// Appends 16 kHz mono samples (what `appendAudio` does after conversion).
    /// Samples that are not finite become 0, with one warning per call (FiniteAudio.hpp).
    void appendSamples(std::span<const float> samples);
    void appendFiniteSamplesLocked(std::span<const float> samples);

    /// Builds a boosting session (with `VocabularyBoostingSession::itnDefaultConfig()` when no configuration
    /// is given). From then on the transcript is committed in segments of about 15 s of audio cut at word
    /// boundaries, each rescored against the terms first; the text so far is frozen. A failure is thrown
    /// and nothing changes. The session survives reset and clean-up.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    /// Takes the replacements applied since the last call.
    std::vector<VocabularyRescorer::RescoringResult> consumeVocabularyReplacements();

    /// Where to cut pending timings into a segment: all of them when forced; otherwise before the last
    /// timing that starts a word, when that is not the first. Nothing when there is no cut.
    static std::optional<size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    /// The timings that start at or after `segmentStartSeconds`, shifted to start from it.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                        double segmentStartSeconds);

    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

private:
    using Models = UnifiedModelLoader::Models;

    /// Plans and processes windows until none is left, then drops the samples trimmed meanwhile from
    /// the buffer in one move; the operation lock is held.
    void processWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan, const Models& models);
    /// The state lock is held.
    std::string currentTranscript() const;
    /// Trims what no later window reaches by moving `samplesOffset_`; the state lock is held.
    void trimSamples();
    void resetLocked();
    /// Rescores and commits a segment of the pending timings; the operation lock is held.
    void maybeRescoreSegment(bool force);
    /// The state lock is held.
    void dropVocabAudio(int64_t count);

    AppLogger logger_{"UnifiedStreaming"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedModelLoader loader_;
    StreamingAudioConverter audioConverter_;

    /// Serialises processing, reset, clean-up and the installation of a loaded set.
    std::mutex operationMutex_;
    /// Guards the fields below.
    mutable std::mutex stateMutex_;
    Models models_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    std::vector<float> samples_;
    /// Samples at the front of `samples_` already trimmed; they leave it when the window loop stops
    /// (`StreamingAsrUtils::dropConsumed`).
    size_t samplesOffset_ = 0;
    /// Stream position of the first sample kept (`samples_[samplesOffset_]`).
    int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::vector<int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    int64_t processedChunks_ = 0;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    int64_t vocabAudioGlobalStart_ = 0;
    std::vector<VocabularyRescorer::RescoringResult> pendingVocabReplacements_;
};

}  // namespace tessaphone
