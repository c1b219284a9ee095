#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// One multilingual model folder loaded once, for any number of recognizers
/// (`StreamingNemotronMultilingualAsrManager::preloadShared`, then `loadFromShared` on each). Read-only:
/// the models and the tokenizer are shared instances; every recognizer keeps its own stream state.
/// At most one fused decoder-joint is present, a decode path always exists, and the batched joint
/// comes only with both bare models.
class SharedNemotronMultilingualModels {
public:
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;
    std::shared_ptr<platform::ml::MLModel> decoderJoint;
    std::shared_ptr<platform::ml::MLModel> decoderJointArgmax;
    std::shared_ptr<platform::ml::MLModel> decoderJointNoEncProj;
    std::shared_ptr<platform::ml::MLModel> jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::ml::MLModelConfiguration mlConfiguration;

private:
    friend class StreamingNemotronMultilingualAsrManager;
    SharedNemotronMultilingualModels() = default;
};

/// Live transcription in many languages on the multilingual cache-aware streaming Nemotron models.
///
/// A caller creates it, loads a model folder (`loadModels`) or adopts a shared set (`loadFromShared`),
/// optionally sets the language (the encoder's prompt id), a forced language prefix, custom vocabulary
/// and the partial callback, then feeds 16 kHz audio (`process`) and calls `finish`. Audio is cut into
/// chunks of chunkMelFrames × 160 samples; each chunk may be skipped by the RMS voice gate, goes through
/// the mel front end and the encoder (its caches, or a model state, carried over) while the following
/// chunk is encoded ahead on the shared thread pool, and its frames are decoded by the best loaded
/// decoder form (speculative blank windows through the batched joint, or one of four per-frame paths),
/// each token chosen with the vocabulary bias. Spans of speech-level audio in which nothing was emitted
/// are decoded again from fresh state and spliced in (blank-span rescue).
///
/// A chunk is atomic: the caches, model state, kept mel frames, look-ahead results, tokens, language,
/// bias tail and counters are saved at its start and put back when it fails, so a retry repeats no word.
/// A failing look-ahead is logged and treated as none. A load builds everything in locals and installs
/// it at the end; a failed load leaves the recognizer not ready.
///
/// Threads: one operation mutex, held across model calls by every operation except `appendAudio` and the
/// getters (which take a short state lock). The partial callback runs inside the processing call; it must
/// not call back into the recognizer's operations. When it throws, its chunk fails as a whole (the
/// look-ahead it started is stopped and waited for first). `finish` takes in audio that `appendAudio`
/// adds while it runs until no whole chunk is left, then pads the rest.
class StreamingNemotronMultilingualAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    /// Process-wide switches, read from the environment once (see `parse...`).
    struct ProcessSettings {
        float vadRmsThreshold = 0;
        int64_t vadHangoverChunks = 2;
        float rescueRmsThreshold = 0.0025f;
        bool blankRescueEnabled = true;
        bool biasLogEnabled = false;

        bool rescueOn() const { return blankRescueEnabled && rescueRmsThreshold > 0; }
    };
    static ProcessSettings processSettings();
    /// Replaces the process-wide switches (tests); none restores those of the environment.
    static void overrideProcessSettings(std::optional<ProcessSettings> settings);
    /// "TESSAPHONE_VAD_RMS_THRESHOLD": a whole float strictly between 0 and 1, else 0 (gate off).
    static float parseVadRmsThreshold(const std::optional<std::string>& value);
    /// "TESSAPHONE_VAD_HANGOVER_CHUNKS": [+-]digits, at least 1, else 2.
    static int64_t parseVadHangoverChunks(const std::optional<std::string>& value);
    /// "TESSAPHONE_RESCUE_RMS_THRESHOLD": any whole float, else 0.0025.
    static float parseRescueRmsThreshold(const std::optional<std::string>& value);
    /// "TESSAPHONE_DISABLE_BLANK_RESCUE": unset, "0", "false" or "no" (any case) keep rescue on.
    static bool parseBlankRescueEnabled(const std::optional<std::string>& value);
    /// "TESSAPHONE_BIAS_LOG": on unless unset, empty, "0" or "false" (any case).
    static bool parseBiasLogEnabled(const std::optional<std::string>& value);

    /// Nothing loaded. Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // Settings and statistics ------------------------------------------------------------------------

    NemotronMultilingualStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool enabled);
    uint64_t prepNanos() const { return prepNanos_; }
    uint64_t encNanos() const { return encNanos_; }
    uint64_t decNanos() const { return decNanos_; }
    int64_t chunkCount() const { return chunkCount_; }
    int64_t vadSkipCount() const { return vadSkipCount_; }
    int64_t specWindowsTotal() const { return specWindowsTotal_; }
    int64_t specWindowsAllBlank() const { return specWindowsAllBlank_; }
    int64_t specWindowsHitNonBlank() const { return specWindowsHitNonBlank_; }
    int64_t detectedBlankSpanCount() const { return detectedBlankSpanCount_; }
    int64_t blankRescueCount() const { return blankRescueCount_; }
    int64_t processedChunks() const { return processedChunks_; }
    int64_t absoluteFrameBase() const { return absoluteFrameBase_; }
    int64_t jointNoEncProjBatchedK() const;
    /// Whether a custom vocabulary bias is active.
    bool vocabularyBiasActive() const;
    /// Whether the fused-logits model "decoder_joint" is loaded (also when loaded for the vocabulary).
    bool hasDecoderJoint() const;
    /// The loaded encoder instance (none before loading), to tell shared from own models.
    std::shared_ptr<platform::ml::MLModel> encoderModel() const;
    /// Whether the encoder keeps its caches in a model state of this recognizer.
    bool usesEncoderState() const;

    void setPartialCallback(TextCallback callback);
    /// The prompt of the language (the default for none), and the forced prefix when enabled.
    void setLanguage(const std::optional<std::string>& code);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    /// Ids outside 32 bits are refused with a warning; the prompt stays.
    void setPromptId(int64_t id);
    int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;

    /// Sets the terms and rebuilds the bias (an empty list switches biasing off). A term with a weight
    /// that is not finite, or with a token id outside the loaded vocabulary (any negative one before a
    /// load), is refused with `std::invalid_argument` naming it, and nothing changes; terms set before
    /// a load whose ids the loaded vocabulary lacks switch biasing off with an error logged.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);

    // Loading ------------------------------------------------------------------------------------------

    /// Loads one variant folder (compiling packages once, next to them).
    void loadModels(const std::filesystem::path& directory);
    /// Loads the folder once for any number of recognizers (packages compiled into $TMPDIR, removed after).
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& directory,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);
    /// Installs a shared set: the models are shared, the stream state is this recognizer's own.
    void loadFromShared(const SharedNemotronMultilingualModels& models);

    /// "latin" for codes starting with en, es, fr, it, pt or de (any case), else "multilingual".
    static std::string languageDirectory(std::string_view languageCode);
    /// The variant folder root/nemotron-multilingual/<family>/<chunkMs>ms, downloaded (compiled bundles
    /// only) unless complete, its tokenizer repaired when it maps a second id to "<blank>".
    static std::filesystem::path downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const ProgressHandler& progressHandler = {});
    /// Whether the tokenizer maps "<blank>" to an id other than the metadata's blank index. Never fails.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});

    // Streaming ----------------------------------------------------------------------------------------

    void appendAudio(const platform::audio::PCMBuffer& buffer);
    /// Converts and processes every whole chunk; always returns the empty text.
    std::string process(const platform::audio::PCMBuffer& buffer);
    std::string process(std::span<const float> samples);
    /// Processes every pending whole chunk, then the zero-padded remainder, and returns the text.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    struct DecodeStats {
        int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        int64_t processedChunks = 0;
    };
    DecodeStats lastDecodeStats() const;
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    /// A new stream on the same models (never fails).
    void reset();
    /// Seeds the prediction network with the language tag when the forced prefix is on.
    void applyForcedPrefixIfNeeded();
    /// Resets and releases the models.
    void cleanup();
    /// Runs `hook` in `finish` each time the whole pending chunks were processed, before the rest is
    /// read (no lock held; tests append audio there as a concurrent caller would). None removes it.
    void setDrainedHookForTesting(std::function<void()> hook);

    // Helpers (also used by tests) ----------------------------------------------------------------------

    /// Capital first letter and a terminal mark ("。" for zh and ja).
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);
    static platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                 const platform::ml::MLModelConfiguration& base,
                                                                 const AppLogger& logger);
    /// Output backings for every fixed-shape output that is not fed back.
    static std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const platform::ml::MLModel* model);
    /// The compiled bundle `compiled` of the folder, or `uncompiled` compiled once next to it.
    static std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                                   const std::string& uncompiled, const AppLogger& logger);

    /// The arg-max of the logits, or the best boosted vocabulary candidate.
    int64_t selectToken(const platform::ml::MLMultiArray& logits);

    static std::shared_ptr<platform::ml::MLMultiArray> prependMelCachePure(const platform::ml::MLMultiArray* melCache,
                                                                          const platform::ml::MLMultiArray& chunkMel,
                                                                          int64_t totalMelFrames, int64_t melFeatures,
                                                                          int64_t preEncodeCache);
    static std::shared_ptr<platform::ml::MLMultiArray> extractMelCachePure(const platform::ml::MLMultiArray& chunkMel,
                                                                          int64_t melFeatures, int64_t preEncodeCache);
    /// Frame t of "encoded" [1, D, T] into a buffer of at least D elements.
    static void fillEncoderStep(platform::ml::MLMultiArray& into, const platform::ml::MLMultiArray& from,
                                int64_t timeIndex);
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(const platform::ml::MLMultiArray& from,
                                                                         int64_t timeIndex);
    /// Frame t of "encoder_proj" [1, T, P].
    static void fillEncoderProjStep(platform::ml::MLMultiArray& into, const platform::ml::MLMultiArray& from,
                                    int64_t timeIndex);
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderProjStep(const platform::ml::MLMultiArray& from,
                                                                             int64_t timeIndex);
    static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& output);

    struct OpenSpan {
        int64_t startFrame = 0;
        int64_t lastSpeechFrame = 0;
        int64_t preRollFrames = 0;
        bool overflowed = false;
    };
    static std::vector<int64_t> partialPublicationTokenIds(const std::vector<int64_t>& liveIds,
                                                           const std::vector<TokenTiming>& liveTimings,
                                                           const std::set<int64_t>& langTagTokenIds,
                                                           const std::optional<OpenSpan>& openSpan,
                                                           int64_t nextSpanStartFrame);
    static bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, int64_t startFrame,
                                        int64_t lastSpeechFrame);
    static bool containsLexicalContent(std::string_view text);

private:
    using ArrayPtr = std::shared_ptr<platform::ml::MLMultiArray>;
    using ModelPtr = std::shared_ptr<platform::ml::MLModel>;
    using Options = std::optional<platform::ml::MLPredictionOptions>;

    /// What one load or adoption installs together.
    struct Installed {
        NemotronMultilingualStreamingConfig config;
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
        std::optional<NemotronMelExtractor> melExtractor, prefetchMelExtractor;
        ModelPtr encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj, jointNoEncProjBatched;
        int64_t k = 8;
        bool encoderIsStateful = false;
    };
    /// The model-facing stream state (what `resetStates` builds).
    struct StreamState {
        ArrayPtr cacheChannel, cacheTime, cacheLen;
        std::shared_ptr<platform::ml::MLState> encoderState;
        ArrayPtr melCache, prefetchedMel, prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel,
            prefetchedCacheTime, prefetchedCacheLen;
        ArrayPtr hState, cState;
        int32_t lastToken = 0;
    };
    struct NextChunkResult {
        ArrayPtr encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
    };
    /// Everything a chunk may change, to put back when it fails.
    struct ChunkSnapshot;
    struct DecodeState {
        ArrayPtr h, c;
        int32_t token = 0;
        std::vector<int64_t> newTokens;
    };

    // Loading
    void installLocked(Installed installed, std::vector<Options> options);
    std::vector<Options> makeAllPredictionOptions(const Installed& installed) const;
    void makeStepBuffers(int64_t encoderDim);
    void resetStatesLocked();
    StreamState makeStreamState(const Installed& models) const;
    void warmupModels();
    void rebuildVocabularyBias();
    /// Whether an id is a token of the loaded vocabulary (below its size, with a piece); the operation
    /// lock is held.
    std::function<bool(int64_t)> tokenIdCheck() const;
    void loadLogitsStepDecoderForVocabulary();
    void applyForcedPrefixLocked();
    void resetLocked();
    bool readyLocked() const;

    // Feeding
    std::string processLocked(const std::vector<float>& appended);
    void runChunkLoop();

    // Pipeline
    void processChunk(std::span<const float> samples, const std::optional<std::vector<float>>& nextChunkSamples);
    void processChunkInner(std::span<const float> samples, const std::optional<std::vector<float>>& nextChunkSamples);
    ChunkSnapshot takeSnapshot() const;
    void restoreSnapshot(const ChunkSnapshot& snapshot);
    bool voiceGateSkips(std::span<const float> samples);

    // Decode
    void decodeStage(const ArrayPtr& encoded, const ArrayPtr& encoderProj, int64_t frames, DecodeState& state);
    void decodeFrames(const ArrayPtr& encoded, const ArrayPtr& encoderProj, int64_t frames, DecodeState& state);
    void runSpeculativeBlankDecodeV2(const ArrayPtr& encoded, const ArrayPtr& encoderProj, int64_t frames,
                                     DecodeState& state);
    void drainFrame(const ArrayPtr& encoded, const ArrayPtr& encoderProj, int64_t frame, DecodeState& state);
    void emitToken(int64_t id, int64_t frame, const ArrayPtr& h, const ArrayPtr& c, DecodeState& state);
    void appendTokenTiming(int64_t id, int64_t frameInChunk);
    std::optional<std::string> tokenizerPiece(int64_t id) const;
    void traceBiasFlip(int64_t plain, int64_t picked, float plainLogit, float pickedLogit) const;
    ArrayPtr tokenInput(int32_t token, bool prealloc);
    ArrayPtr tokenLengthInput(bool prealloc);

    // Rescue and publication
    void processChunkTracked(std::span<const float> chunk, const std::optional<std::vector<float>>& next,
                             bool& committed);
    void updateRescueSpans(std::span<const float> chunk, int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float>& span, int64_t spanStartFrame, int64_t spanEndFrame);
    void resetStatesForRescue();
    void resetRescueState();
    void publishPartialTranscript(bool isFinal);

    AppLogger logger_{"NemotronMultilingualStreaming"};
    StreamingAudioConverter audioConverter_;
    std::mutex operationMutex_;
    mutable std::mutex stateMutex_;

    // Models (installed by loading or adoption; guarded by both locks for writes).
    Installed models_;
    std::optional<std::filesystem::path> modelDirectory_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    Options encoderOptions_, decoderOptions_, jointOptions_, decoderJointOptions_, decoderJointArgmaxOptions_,
        decoderJointNoEncProjOptions_, jointBatchedOptions_;
    ArrayPtr encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_, tokenLenBuf_;

    // Stream.
    StreamState stream_;
    std::vector<float> audioBuffer_;
    size_t audioBufferOffset_ = 0;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    std::atomic<int64_t> absoluteFrameBase_ = 0;
    std::atomic<int64_t> processedChunks_ = 0;
    bool appendTerminalPunctuation_ = false;

    // Vocabulary.
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;

    // Language.
    int32_t currentPromptId_ = 101;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;

    // Partial publication.
    TextCallback partialCallback_;
    int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;

    // Finish.
    int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    int64_t lastFinishProcessedChunks_ = 0;

    // Counters.
    std::atomic<uint64_t> prepNanos_ = 0, encNanos_ = 0, decNanos_ = 0;
    std::atomic<int64_t> chunkCount_ = 0, vadSkipCount_ = 0, specWindowsTotal_ = 0, specWindowsAllBlank_ = 0,
                         specWindowsHitNonBlank_ = 0, detectedBlankSpanCount_ = 0, blankRescueCount_ = 0;
    int64_t vadConsecutiveLowChunks_ = 0;

    // Blank-span rescue.
    int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    int64_t rescueSpanStartFrame_ = 0, rescueSpanLastSpeechFrame_ = 0, rescueSpanSpeechWindows_ = 0,
            rescueSpanPreRollFrames_ = 0, rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;

    std::function<void()> drainedHook_;
};

}  // namespace tessaphone
