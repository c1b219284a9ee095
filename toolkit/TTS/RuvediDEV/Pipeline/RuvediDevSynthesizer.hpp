#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <set>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Channel.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevMimiKeys.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevLanguage.hpp"

namespace tessaphone {

class RuvediDevModelStore;
class RuvediDevSession;

/// The Pocket engine's synthesis operations (no state of its own). This part holds the transformer's
/// key-value cache: 512 positions per layer, 16 heads of 64, either one [2, 1, 512, 16, 64] tensor
/// per layer (keys then values; inputs "cache<i>", "position<i>") or split key and value tensors
/// [1, 512, 16, 64] (inputs "k_cache<i>", "v_cache<i>", "position<i>"), as the layer keys say.
/// Every model call replaces a state's tensors by the call's outputs, except that a flow-LM step writes
/// each updated cache into the tensor the state already holds for it (its output backing), so those
/// tensors change in place; a state to be reused is cloned.
/// Failures are RuvediDEVError::processingFailed; tensor and prediction errors pass through.
struct RuvediDevSynthesizer {
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Inputs = std::map<std::string, platform::ml::MLFeatureValue>;

    struct KVCacheState {
        std::vector<Array> caches;
        std::optional<std::vector<Array>> vCaches;  ///< split layout only
        std::vector<Array> positions;               ///< float32 [1]: the next write position per layer
    };

    struct FlowLMStepResult {
        Array transformerOut;
        float eosLogit = 0;
    };

    static constexpr int64_t kvCacheCapacity = 512;
    static constexpr int64_t prefillBatchTokens = 256;
    static constexpr int64_t modelWidth = 1024;

    static KVCacheState emptyKVCacheState(int64_t layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const RuvediDevVoiceCacheSnapshot& snapshot, int64_t layers,
                                                 bool splitKV);
    /// A deep copy sharing no storage with the source.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    /// Copies `source` into the tensors `destination` already holds (a clone kept for reuse, so a new
    /// chunk starts from the voice without allocating); RuvediDEVError::processingFailed when the two
    /// differ in layer count or tensor layout. A chunk's flow-LM steps write into the tensors its state
    /// starts from, so each chunk restores them first.
    static void restoreKVCacheState(const KVCacheState& source, KVCacheState& destination);
    /// float32 [1, 1, dim] of values[offset ..< offset + dim]; a range outside the list is refused.
    static Array createConditioningToken(const std::vector<float>& values, int64_t offset, int64_t dim);
    /// The common position of every layer (truncated).
    static int64_t kvCachePosition(const KVCacheState& state);
    static void validateKVCacheCapacity(int64_t currentPosition, int64_t additionalPositions);
    static void addCacheInputs(Inputs& inputs, const KVCacheState& state, int64_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const RuvediDevLayerKeys& layerKeys, const std::string& modelLabel);
    /// Feeds `tokenCount` rows of 1024 values to the batched conditioner, 256 rows a call.
    static void runCondPrefill(const std::vector<float>& flatConditioning, int64_t tokenCount, KVCacheState& state,
                               const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys);
    static FlowLMStepResult runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                          const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys);
    /// A new state holding the voice (its snapshot, or its prompt after `bosBeforeVoice`) and then the
    /// text embeddings, batched when `useFastPrefill` and the batched conditioner's keys are given.
    static KVCacheState prefillKVCache(const RuvediDevVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const platform::ml::MLModel& model, const RuvediDevLayerKeys& layerKeys,
                                       const platform::ml::MLModel* prefillModel,
                                       const std::optional<RuvediDevLayerKeys>& prefillLayerKeys,
                                       bool useFastPrefill);
    /// float32 [1, dim] of the first `dim` float32 values of the array.
    static Array reshapeToFlat(const platform::ml::MLMultiArray& array, int64_t dim);

    // Text cleanup, normalisation and chunking.

    /// One unit of synthesis: cleaned text, and whether it continues a sentence an earlier chunk began.
    struct TextChunk {
        std::string text;
        bool isMidSentence = false;
        bool operator==(const TextChunk&) const = default;
    };
    struct NormalizedText {
        std::string text;
        int64_t framesAfterEos = 1;  ///< 3 for a short text that starts a sentence, else 1
    };
    /// Words after which a full stop does not end a sentence (French has its own set).
    static const std::set<std::string>& abbreviations();
    static const std::set<std::string>& frenchAbbreviations();
    /// Cleans the text and, unless it continues a sentence, ends it as a sentence; a short text gets
    /// eight leading spaces and three frames after the end of speech.
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, RuvediDevLanguage language);
    /// Chunks of at most `maxTokens` tokens (packed up to `preferredMaxTokens`) that, with the voice at
    /// `voiceCachePosition`, leave room in the cache for their audio; never empty.
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        int64_t maxTokens, std::optional<int64_t> preferredMaxTokens,
                                                        std::optional<int64_t> voiceCachePosition,
                                                        RuvediDevLanguage language, int64_t cacheLen);
    /// min(requested, cacheLen - voiceCachePosition - 1); RuvediDEVError::processingFailed when the
    /// request is not positive, the position negative or no room is left.
    static int64_t effectiveMaxTokensPerChunk(int64_t requested, int64_t voiceCachePosition, int64_t cacheLen);
    /// Where a text starts in the cache after this voice.
    static int64_t voiceCachePosition(const RuvediDevVoiceData& voice);
    /// Cache positions the audio of a text is expected to need (half a second a word plus two).
    static int64_t estimateRequiredCacheFrames(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text, RuvediDevLanguage language);
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);

    // Synthesis building blocks.

    /// The model store the synthesizer's operations read, bound for the duration of a call on the
    /// calling thread (`Binding`); streams and sessions take it at set-up.
    struct Context {
        static RuvediDevModelStore* modelStore();
        class Binding {
        public:
            explicit Binding(RuvediDevModelStore* store);
            ~Binding();
            Binding(const Binding&) = delete;
            Binding& operator=(const Binding&) = delete;

        private:
            RuvediDevModelStore* previous_;
        };
    };
    /// One row of the text embedding table per id; an id outside the table is clamped (with a warning).
    static std::vector<std::vector<float>> embedTokens(const std::vector<int64_t>& ids,
                                                       const RuvediDevConstantsBundle& constants);
    /// The embedding rows of a normalised text's tokens (none for an empty text).
    static std::vector<std::vector<float>> embedText(const std::string& normalized,
                                                     const RuvediDevConstantsBundle& constants);
    static Array createBosEmbedding(const std::vector<float>& bosEmbedding);  ///< [32]
    static Array createNaNSequence();                                         ///< [1, 1, 32] of NaN
    static Array createSequenceFromLatent(const std::vector<float>& latent);  ///< [1, 1, 32]
    /// The step's 32 latent values: seeded noise (advancing `rng` by 64 draws) through the fused
    /// flow decoder with the transformer output.
    static std::vector<float> flowDecode(const platform::ml::MLMultiArray& transformerOut, float temperature,
                                         const platform::ml::MLModel& model, SeededRNG& rng);
    /// (space-separated words + 2) x 12.5, truncated.
    static int64_t estimateMaxFrames(std::string_view text);
    /// RuvediDEVError::processingFailed unless the temperature is finite and not negative.
    static void validateTemperature(float temperature);

    // Mimi decoding.

    /// The Mimi decoder's streaming state: state input name to the tensor fed next.
    struct MimiState {
        std::map<std::string, Array> tensors;
    };
    /// Zeroed state tensors of the decoder's shapes, each overwritten by
    /// "<root>/constants_bin/mimi_init_state/<name>.bin" when that file has exactly its size.
    static MimiState loadMimiInitialState(const std::filesystem::path& root, const RuvediDevMimiKeys& mimiKeys);
    /// One frame of 1920 samples; the state advances. RuvediDEVError::processingFailed for a missing
    /// state tensor or output, and for audio that is not finite (the state is then left as it was).
    static std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                             const platform::ml::MLModel& model, const RuvediDevMimiKeys& mimiKeys);

    // Streaming.

    /// One generated frame: 1920 samples at 24 kHz and its numbering.
    struct AudioFrame {
        std::vector<float> samples;
        int64_t frameIndex = 0;  ///< step within the chunk, from 0
        int64_t chunkIndex = 0;
        int64_t chunkCount = 0;
        std::optional<int64_t> utteranceIndex;  ///< set by sessions: the number of earlier non-empty texts
    };
    /// Frames as they are generated (unbounded). Cancelling it (or dropping every consumer handle) stops
    /// the producer before its next model step; the stream then ends without error.
    using FrameStream = platform::concurrency::Channel<AudioFrame>;

    /// What the frame loop of one key-value chunk runs on.
    struct FrameLoopModels {
        std::shared_ptr<platform::ml::MLModel> stepModel;
        std::shared_ptr<platform::ml::MLModel> flowModel;
        std::shared_ptr<platform::ml::MLModel> mimiModel;
        RuvediDevLayerKeys flowlmLayerKeys;
        RuvediDevMimiKeys mimiKeys;
        Array bosEmb;
        std::vector<float> bosEmbedding;
        float temperature = 0;
    };
    /// Steps a prefilled chunk until its end-of-speech tail or its frame budget (the free cache
    /// positions, at most the estimate of `chunkText`), handing each frame's samples and step to
    /// `emit`. Checks `cancelled` before every step. RuvediDEVError::processingFailed when the cache
    /// runs out before the tail is complete.
    static void runKVFrameLoop(KVCacheState& state, std::string_view chunkText, int64_t framesAfterEos,
                               const FrameLoopModels& models, SeededRNG& rng, MimiState& mimiState,
                               const platform::concurrency::CancellationToken& cancelled,
                               const std::function<void(std::vector<float> samples, int64_t step)>& emit,
                               const std::function<void(int64_t step)>& onEos);
    /// "RuvediDEV generation exhausted the KV cache ..." for a chunk whose conditioning ended at `position`.
    static RuvediDEVError exhaustedCache(int64_t position);
    /// 64 random bits of the system's source, for a missing seed.
    static uint64_t randomSeed();

    /// Speaks `text` with the voice as a stream of frames, chunk by chunk, on the bound model store
    /// (the stateful placement hands the text to a session). Set-up errors are thrown; generation errors
    /// end the stream.
    static FrameStream synthesizeStreaming(const std::string& text, const RuvediDevVoiceData& voiceData,
                                           float temperature, std::optional<uint64_t> seed,
                                           int64_t maxTokensPerChunk, RuvediDevLanguage language);
    /// The same with a voice of the store, by name.
    static FrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                           std::optional<uint64_t> seed, int64_t maxTokensPerChunk,
                                           RuvediDevLanguage language);
    /// A started session on the bound store's models with the voice prefilled once.
    static std::shared_ptr<RuvediDevSession> makeSession(const RuvediDevVoiceData& voiceData, float temperature,
                                                         std::optional<uint64_t> seed, RuvediDevLanguage language);
    /// A finished utterance: the WAV image (16-bit, 24 kHz, peak-normalised) and its samples.
    struct SynthesisResult {
        std::vector<std::byte> audio;
        std::vector<float> samples;  ///< after the optional de-essing, before the WAV normalisation
        int64_t frameCount = 0;
        std::optional<int64_t> eosStep;  ///< always absent here
    };
    /// The stream of `synthesizeStreaming` read to its end, joined, optionally de-essed, as WAV.
    static SynthesisResult synthesize(const std::string& text, const RuvediDevVoiceData& voiceData, float temperature,
                                      std::optional<uint64_t> seed, bool deEss, int64_t maxTokensPerChunk,
                                      RuvediDevLanguage language);
    static SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                                      std::optional<uint64_t> seed, bool deEss, int64_t maxTokensPerChunk,
                                      RuvediDevLanguage language);
    /// A started session on the stateful models.
    static std::shared_ptr<RuvediDevSession> makeStateSession(const RuvediDevVoiceData& voiceData, float temperature,
                                                              std::optional<uint64_t> seed, RuvediDevLanguage language,
                                                              int64_t maxTokensPerChunk);
};

}  // namespace tessaphone
