#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLFeatureDescription.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Cohere/CohereAsrConfig.hpp"
#include "toolkit/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Transcribes 16 kHz mono audio with the Cohere encoder-decoder models loaded from local folders:
/// normalised log-mel features of a 35 s window, one encoder run, a greedy decode whose key-value
/// cache the caller owns (the decoder keeps no state: every step takes the 16 caches in and gives
/// them back updated), and the token ids turned into text. Longer audio is cut into 35 s windows
/// 30 s apart whose token streams are merged on their longest common run. Samples that are not
/// finite become 0 and those far beyond full scale are clipped, with one warning per call
/// (FiniteAudio.hpp): one such sample would otherwise garble its whole window.
///
/// Downloads nothing: the caller passes folders (those of a download of the Cohere repository, for
/// example). One transcription runs at a time per pipeline; `loadModels` is static and keeps nothing.
class CoherePipeline {
public:
    enum class DecoderVariant { v3, v2, v1 };

    /// "v3", "v2", "v1".
    static std::string_view name(DecoderVariant variant);
    /// The variant's compiled bundle name ("cohere_decoder_cache_external_v3.mlmodelc", ...).
    static std::string_view compiledFileName(DecoderVariant variant);
    /// Whether the decoder takes an attention mask as long as its cache (v2, v3) rather than one
    /// that grows by one slot per step (v1).
    static bool usesStaticSelfMask(DecoderVariant variant);

    struct LoadedModels {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::map<int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v3;
        int64_t cacheLength = 0;
        platform::ml::MLMultiArrayDataType cacheDataType = platform::ml::MLMultiArrayDataType::float16;
        platform::ml::MLComputeUnits encoderComputeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        platform::ml::MLComputeUnits decoderComputeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    };

    struct TranscriptionResult {
        std::string text;
        /// After merging.
        std::vector<int64_t> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        /// Windows whose decode stopped at the token cap instead of the end token.
        int64_t cappedWindows = 0;
    };

    struct DecodeOutput {
        /// Generated ids, without prompt and end token.
        std::vector<int64_t> tokens;
        /// The step limit, not the end token, ended the decode.
        bool hitCap = false;
    };

    static constexpr platform::ml::MLComputeUnits defaultEncoderComputeUnits =
        platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    static constexpr platform::ml::MLComputeUnits defaultDecoderComputeUnits =
        platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    /// The most cache slots a decoder may declare.
    static constexpr int64_t maxCacheSlots = 4096;

    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    /// Loads "cohere_encoder.mlmodelc" from `encoderDir`, the variant's decoder from `decoderDir` and
    /// "vocab.json" from `vocabDir`, and reads the decoder's cache size and element type. Throws
    /// CohereAsrError modelNotFound (no decoder bundle, a vocabulary that is not an object of texts),
    /// decodingFailed (a decoder without a usable cache or mask), and the runtime's or file system's
    /// errors unchanged.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                   std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   std::optional<platform::ml::MLComputeUnits> decoderComputeUnits = std::nullopt);

    /// One window: audio past 35 s is cut (with a warning; `transcribeLong` takes any length).
    /// `maxNewTokens` absent allows as many tokens as the cache holds after the prompt, negative
    /// allows none. Throws CohereAsrError invalidInput for audio under one hop or features that do not
    /// fit the encoder, encodingFailed / decodingFailed for missing model outputs.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, std::optional<int64_t> maxNewTokens,
                                   float repetitionPenalty, int64_t noRepeatNgram);
    /// Any length: 35 s windows 30 s apart, token streams merged. A failing window fails the call.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, std::optional<int64_t> maxNewTokens,
                                       float repetitionPenalty, int64_t noRepeatNgram);

    /// The greedy decode of one window with the external cache (no lock; the pipeline calls it under
    /// its own).
    static DecodeOutput decodeCacheExternal(const std::shared_ptr<platform::ml::MLMultiArray>& encoderHidden,
                                            int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                            int64_t maxNewTokens, float repetitionPenalty, int64_t noRepeatNgram,
                                            const platform::ml::MLModel& decoder, int64_t cacheLength,
                                            platform::ml::MLMultiArrayDataType cacheDType, bool useStaticSelfMask);

    // Helpers of the decode and the text, open for tests.

    /// The decoder's cache slot count from "k_cache_0" (and, for the static-mask variants, the
    /// matching "attention_mask"). Throws CohereAsrError decodingFailed.
    static int64_t probeCacheLength(const platform::ml::MLModel& decoder, DecoderVariant variant,
                                    const std::string& path);
    /// The largest size an input allows in one dimension; an unbounded range counts as no range.
    static int64_t maxExtent(const platform::ml::MLMultiArrayConstraint& constraint, int64_t dimension);
    static void zeroFill(platform::ml::MLMultiArray& array);
    static std::shared_ptr<platform::ml::MLMultiArray> buildCrossAttentionMask(
        int64_t encoderSeqLen, int64_t encoderValid, platform::ml::MLMultiArrayDataType dtype);
    static std::shared_ptr<platform::ml::MLMultiArray> buildSelfAttentionMask(
        int64_t step, int64_t length, bool useStatic, platform::ml::MLMultiArrayDataType dtype);
    static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray& logits);
    static void applyRepetitionPenalty(std::vector<float>& logits, std::span<const int64_t> history,
                                       float penalty);
    static void applyNoRepeatNgram(std::vector<float>& logits, std::span<const int64_t> history, int64_t n);
    static int64_t encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                      int64_t encoderFrames);
    /// "vocab.json" of the folder: decimal ids (optionally signed) to pieces; other keys skipped.
    static std::map<int64_t, std::string> loadVocabulary(const std::filesystem::path& vocabDir);
    static std::string convertTokensToText(std::span<const int64_t> ids,
                                           const std::map<int64_t, std::string>& vocabulary);
    /// The byte of a "<0xHH>" piece.
    static std::optional<uint8_t> parseByteFallback(std::string_view piece);
    static std::vector<int64_t> mergeTokenStreams(std::span<const int64_t> prefix, std::span<const int64_t> suffix,
                                                  int64_t windowTokens, int64_t minMatch);
    /// "cpu-only", "cpu-gpu", "all", "cpu-ane".
    static std::string describe(platform::ml::MLComputeUnits units);

private:
    struct WindowResult {
        std::vector<int64_t> tokens;
        bool hitCap = false;
        int64_t effectiveMaxNewTokens = 0;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    /// Features, encoder, budget and decode of one window's samples.
    WindowResult runWindow(std::span<const float> audio, const LoadedModels& models,
                           CohereAsrConfig::Language language, std::optional<int64_t> maxNewTokens,
                           float repetitionPenalty, int64_t noRepeatNgram);
    /// The encoder output and its valid frame count.
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, int64_t> runEncoder(
        const std::vector<std::vector<float>>& paddedMel, int64_t featureLength,
        const platform::ml::MLModel& encoder) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
    std::mutex mutex_;
};

/// The logger of the Cohere code ("CoherePipeline").
const AppLogger& pipelineLogger();

}  // namespace tessaphone
