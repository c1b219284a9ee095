#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/ASR/Parakeet/ASRConfig.hpp"
#include "toolkit/ASR/Parakeet/ASRResult.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Language.hpp"
#include "toolkit/Shared/ProgressEmitter.hpp"

namespace tessaphone {

struct ChunkProcessor;

/// The batch recognizer of the token-and-duration transducer: owns one loaded model set and runs
/// windows of up to 240,000 samples through preprocessor, encoder (or an encoder ladder function)
/// and the greedy decoder.
///
/// Actor semantics: the fields are guarded by one mutex that is held only while they are read or
/// written, never across a model prediction, so calls on one manager may interleave at predictions
/// exactly like suspension points. Worker clones (`makeWorkerClone`) share the loaded models.
///
/// The pre-warming of the array cache and the opening of the first progress session happen
/// synchronously in the constructor (they are cheap, and a detached task could outlive the manager).
class AsrManager {
public:
    /// Progress of one window of a long transcription.
    struct WindowProgress {
        int64_t index = 0;
        int64_t windowCount = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;

        bool operator==(const WindowProgress&) const = default;
    };
    using WindowHandler = std::function<void(const WindowProgress&)>;

    /// Which lengths the models are told for one inference (bit set).
    struct InferenceLengthPolicy {
        int64_t rawValue = 0;

        static const InferenceLengthPolicy encoderFull;
        static const InferenceLengthPolicy preprocessorFull;
        static const InferenceLengthPolicy trimmedTail;

        bool contains(InferenceLengthPolicy member) const { return (rawValue & member.rawValue) != 0; }
        InferenceLengthPolicy operator|(InferenceLengthPolicy other) const {
            return {rawValue | other.rawValue};
        }
        bool operator==(const InferenceLengthPolicy&) const = default;
        /// Member names joined by "+", "actual" for the empty set.
        std::string description() const;
    };

    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

    /// The arguments of one window besides its samples and decoder state.
    struct WindowArguments {
        /// Real samples at the start of the window (the rest is padding); none: all of it.
        std::optional<int64_t> originalLength;
        /// Encoder frames holding real audio; none: derived from the real length.
        std::optional<int64_t> actualAudioFrames;
        int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        std::optional<int64_t> emitTokensAfterGlobalFrame;
        std::optional<int64_t> initialTimeIndexOverride;
        platform::concurrency::CancellationToken cancellation;
    };

    struct WindowResult {
        TdtHypothesis hypothesis;
        int64_t encoderSequenceLength = 0;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        int64_t frameAlignedLength = 0;
    };

    struct FilteredTokens {
        std::vector<int64_t> tokenIds;
        std::vector<int64_t> timestamps;
        std::vector<float> confidences;
        std::vector<int64_t> tokenDurations;
    };

    struct DeduplicatedTokens {
        std::vector<int64_t> deduped;
        int64_t removedCount = 0;
    };

    AsrManager(ASRConfig config, std::optional<AsrModels> models);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Lifecycle.

    void loadModels(const AsrModels& models);
    bool isAvailable() const;
    void reset();
    void cleanup();
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    // Derived properties.

    const ASRConfig& config() const { return config_; }
    int64_t decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    bool hasEncoderLadder() const;
    std::vector<double> encoderLadderSeconds() const;
    int64_t parallelChunkConcurrency() const;
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    bool seamTimingRealignment() const { return config_.seamTimingRealignment; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    TokenVocabulary vocabulary() const;
    std::set<int64_t> punctuationTokenIds() const;

    // Progress.

    ProgressEmitter::Stream transcriptionProgressStream();
    ProgressEmitter& progressEmitter() { return progressEmitter_; }
    void setWindowHandler(WindowHandler handler);
    void reportWindow(int64_t index, int64_t windowCount, int64_t startFrame, int64_t endFrame,
                      const std::vector<int64_t>& tokenIds);

    // Text.

    std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const;

    // Window inference pipeline (AsrManager+Inference.cpp).

    WindowResult executeMLInferenceWithTimings(const std::vector<float>& samples,
                                               TdtDecoderState& decoderState,
                                               const WindowArguments& arguments);
    static bool shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    std::shared_ptr<platform::ml::MLFeatureProvider> preparePreprocessorInput(
        const std::vector<float>& samples, std::optional<int64_t> actualLength) const;
    static std::shared_ptr<platform::ml::MLFeatureProvider> createFeatureProvider(
        const std::vector<std::pair<std::string, std::shared_ptr<platform::ml::MLMultiArray>>>& features);
    static std::shared_ptr<platform::ml::MLFeatureProvider> prepareEncoderInput(
        const platform::ml::MLModel& encoder,
        const std::shared_ptr<platform::ml::MLFeatureProvider>& preprocessorOutput,
        const platform::ml::MLFeatureProvider& originalInput);
    static std::shared_ptr<platform::ml::MLFeatureProvider> slicingMel(
        const std::shared_ptr<platform::ml::MLFeatureProvider>& input, int64_t frames);
    static std::shared_ptr<platform::ml::MLFeatureProvider> declaringFullMelLength(
        const std::shared_ptr<platform::ml::MLFeatureProvider>& input);
    static FrameAlignedAudio frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment);

    /// One inference under a length policy (the recovery ladder is built around it).
    WindowResult runInference(const std::vector<float>& samples, InferenceLengthPolicy lengthPolicy,
                              TdtDecoderState& decoderState, const WindowArguments& arguments);

    // Token post-processing (AsrManager+PostProcessing.cpp).

    float calculateConfidence(int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                const std::vector<int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int64_t>& tokenDurations) const;
    FilteredTokens droppingUnknownTokens(const std::vector<int64_t>& tokenIds,
                                         const std::vector<int64_t>& timestamps,
                                         const std::vector<float>& confidences,
                                         const std::vector<int64_t>& tokenDurations) const;
    DeduplicatedTokens removeDuplicateTokenSequence(
        const std::vector<int64_t>& previous, const std::vector<int64_t>& current, int64_t maxOverlap,
        const std::optional<std::vector<int64_t>>& previousTimestamps,
        const std::optional<std::vector<int64_t>>& currentTimestamps, int64_t frameTolerance,
        const std::optional<std::set<int64_t>>& punctuationTokens) const;
    /// The emission delay in frames from "TDT_EMISSION_DELAY_FRAMES": 1 when absent, unparsable or
    /// outside the range where frame arithmetic stays exact.
    static int64_t emissionDelayFrames();

    // Seam between consecutive streaming chunks (AsrManager+SeamReconciliation.cpp). Pure functions
    // over vocabulary pieces; a piece starting with "▁" or a space starts a word.

    struct TimedWord {
        std::string core;
        int64_t frame = 0;
        bool operator==(const TimedWord&) const = default;
    };
    struct SeamDrops {
        int64_t droppedPrevious = 0;
        int64_t droppedCurrent = 0;
        bool operator==(const SeamDrops&) const = default;
    };
    /// The word's text for comparisons: joined, lower-cased, "’" as "'", without surrounding white
    /// space and punctuation.
    static std::string wordCore(std::span<const std::string> pieces);
    /// Where the last word starts, when it is not the first.
    static std::optional<int64_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool isPunctuationPiece(const std::string& piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, int64_t index);
    /// One past the last piece of the word starting at `start`.
    static int64_t wordExtent(const std::vector<std::string>& pieces, int64_t start);
    static std::vector<TimedWord> words(const std::vector<std::string>& pieces,
                                        const std::vector<int64_t>& timestamps, int64_t limit);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    /// How many trailing earlier tokens and leading new tokens to drop so that the words both
    /// decodes hold around the seam appear once.
    static SeamDrops reconcileFinalWindowSeam(
        const std::vector<int64_t>& previousTokens, const std::vector<int64_t>& previousTimestamps,
        int64_t trailingWordStart, const std::vector<int64_t>& currentTokens,
        const std::vector<int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
        const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
        const std::vector<int64_t>& suppressedTimestamps, int64_t jitterFrames, int64_t frameTolerance);

    // Stateful transcription (AsrManager+Transcription.cpp).

    struct ChunkResult {
        std::vector<int64_t> tokens;
        std::vector<int64_t> timestamps;  ///< chunk frames
        std::vector<float> confidences;
        int64_t encoderSequenceLength = 0;
        int64_t droppedPreviousTokens = 0;
    };
    /// One chunk of a stream after `previousTokens` (with their global frames): restarts the decoder
    /// just before the earlier output's last word, reconciles the seam word by word and removes the
    /// tokens the chunk repeats. The caller drops `droppedPreviousTokens` of its earlier tokens.
    ChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                const std::vector<int64_t>& previousTokens,
                                const std::optional<std::vector<int64_t>>& previousTokenTimestamps,
                                int64_t globalFrameOffset, bool isLastChunk, std::optional<Language> language,
                                const platform::concurrency::CancellationToken& cancellation = {});

    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language = std::nullopt,
                                  const platform::concurrency::CancellationToken& cancellation = {});

    // Entry points (AsrManager+EntryPoints.cpp).

    /// 16 kHz mono samples; more than one window opens the progress session and finishes or fails it.
    /// Here, in `transcribeWithState` and in `transcribeChunk`, samples that are not finite become 0,
    /// with one warning per call (FiniteAudio.hpp).
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::concurrency::CancellationToken& cancellation = {});
    /// An audio buffer of any format, converted to 16 kHz mono first.
    ASRResult transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::concurrency::CancellationToken& cancellation = {});
    /// An audio file: read whole into memory, or, with streaming on and an estimated length above the
    /// streaming threshold, read window by window from disk.
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::concurrency::CancellationToken& cancellation = {});
    /// The file through a disk-backed sample source and the long-audio driver, whatever its length;
    /// the decoder state is not used. The source's temporary file is removed whatever the outcome.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt,
                                   const platform::concurrency::CancellationToken& cancellation = {});
    /// The samples a file is estimated to hold at `sampleRate`: ceil(sampleRate × frames / fileRate).
    static int64_t estimatedSampleCount(int64_t sampleRate, double fileSampleRate, int64_t fileFrames);

    /// Runs the long-audio driver over `processor`'s audio; longer than one window, it keeps this
    /// manager's progress session open while it runs and finishes (or fails) it at the end.
    ASRResult transcribeLongAudio(const ChunkProcessor& processor,
                                  std::chrono::steady_clock::time_point start,
                                  std::optional<Language> language,
                                  const platform::concurrency::CancellationToken& cancellation);

private:
    struct Models {
        std::shared_ptr<platform::ml::MLModel> preprocessor;
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::vector<EncoderLadderFunction> encoderLadder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::shared_ptr<platform::ml::MLModel> joint;
        std::optional<AsrModels> asrModels;
        TokenVocabulary vocabulary;
        std::set<int64_t> punctuationTokenIds;
    };

    void install(const AsrModels& models);
    ASRResult runLongAudio(const ChunkProcessor& processor, std::chrono::steady_clock::time_point start,
                           std::optional<Language> language,
                           const platform::concurrency::CancellationToken& cancellation);
    template <class Work>
    ASRResult withProgressSession(bool open, Work&& work);
    Models snapshot() const;
    TdtHypothesis tdtDecodeWithTimings(const Models& models,
                                       const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                                       int64_t encoderSequenceLength, int64_t actualAudioFrames,
                                       TdtDecoderState& decoderState, const WindowArguments& arguments) const;

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    AudioConverter audioConverter_;
    mutable std::mutex mutex_;
    Models models_;
    ProgressEmitter progressEmitter_;
    platform::ml::MLPredictionOptions predictionOptions_;
    WindowHandler windowHandler_;
};

}  // namespace tessaphone
