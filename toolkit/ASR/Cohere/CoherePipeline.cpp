/*
 * Turns mono audio into text with a Core ML-style encoder and a cache-external decoder.
 * `loadModels` must run first: it loads both models, reads the decoder's cache slot count and
 * element type, and loads the vocabulary into a `LoadedModels` value, keeping no state of its own.
 * `transcribe` cuts the audio to one window; `transcribeLong` slices it into overlapping windows.
 * Each window goes through `runWindow`: mel features, then `runEncoder`, then a token budget, then
 * `decodeCacheExternal`. Window token streams are stitched by `mergeTokenStreams` and turned into
 * text once by `convertTokensToText`. `mutex_` lets only one transcription per pipeline run at a
 * time.
 */
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/ASR/Shared/OverlappingWindows.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using ml::MLMultiArray;

namespace {

// How many tokens at the end of the merged stream and at the start of the next window are searched
// for a shared run.
constexpr int64_t mergeWindowTokens = 48;
// Shortest shared run that `mergeTokenStreams` accepts as a real overlap rather than chance.
constexpr int64_t mergeMinMatch = 4;
// Distance between window starts. The overlap is cast to whole seconds before it is multiplied, so
// a fractional overlap is truncated. For example, a 35 s window with a 5 s overlap at 16 kHz gives
// 560000 - 80000 = 480000 samples.
constexpr int64_t hopSamples = CohereAsrConfig::maxSamples - static_cast<int64_t>(CohereAsrConfig::chunkOverlapSeconds) *
                                                                    CohereAsrConfig::sampleRate;

// Monotonic clock; only differences of two readings are used, for timing.
double now() { return platform::sys::monotonicSeconds(); }

// Two-decimal seconds for log text; 32 bytes hold any such value of a plausible duration.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Reads a decimal id with an optional sign; nothing for anything else.
std::optional<int64_t> parseId(std::string_view key) {
    if (key.empty()) return std::nullopt;
    bool negative = false;
    if (key.front() == '+' || key.front() == '-') {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    // A bare sign is rejected, and more than 18 digits is rejected, because 18 nines still fit in
    // int64_t, so the loop cannot overflow. "007" reads as 7 and "-0" as 0.
    if (key.empty() || key.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// `pending` collects raw bytes from "<0xHH>" pieces. Repairing the whole run at once lets a
// multi-byte UTF-8 character split across several pieces decode as one. Clearing it starts the
// next run fresh.
void flushBytes(std::string& text, std::string& pending) {
    if (pending.empty()) return;
    text += platform::text::repairUtf8(pending);
    pending.clear();
}

}  // namespace

// Function-local static: built once on first use, and the language makes that first initialisation
// thread-safe.
const AppLogger& pipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

// The switch covers every enumerator; the trailing return only serves values cast into the enum
// from outside its range.
std::string_view CoherePipeline::name(DecoderVariant variant) {
    switch (variant) {
        case DecoderVariant::v3: return "v3";
        case DecoderVariant::v2: return "v2";
        case DecoderVariant::v1: return "v1";
    }
    return "v3";
}

// v1's bundle carries no version suffix; an out-of-range value falls back to the v3 bundle.
std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    switch (variant) {
        case DecoderVariant::v3: return "cohere_decoder_cache_external_v3.mlmodelc";
        case DecoderVariant::v2: return "cohere_decoder_cache_external_v2.mlmodelc";
        case DecoderVariant::v1: return "cohere_decoder_cache_external.mlmodelc";
    }
    return "cohere_decoder_cache_external_v3.mlmodelc";
}

// Only v1 takes a mask that grows by one slot per decode step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant != DecoderVariant::v1; }

// Label used in the load log lines; "unknown" only for values outside the enum.
std::string CoherePipeline::describe(ml::MLComputeUnits units) {
    switch (units) {
        case ml::MLComputeUnits::cpuOnly: return "cpu-only";
        case ml::MLComputeUnits::cpuAndGPU: return "cpu-gpu";
        case ml::MLComputeUnits::all: return "all";
        case ml::MLComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
    }
    return "unknown";
}

// The mel extractor is shared and const, so several pipelines may use one front end.
CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        std::optional<ml::MLComputeUnits> computeUnits,
                                                        std::optional<ml::MLComputeUnits> encoderComputeUnits,
                                                        std::optional<ml::MLComputeUnits> decoderComputeUnits) {
    LoadedModels models;
    models.decoderVariant = decoderVariant;
    // Precedence for each model: its own setting, then the shared `computeUnits`, then the class
    // default.
    models.encoderComputeUnits = encoderComputeUnits.value_or(computeUnits.value_or(defaultEncoderComputeUnits));
    models.decoderComputeUnits = decoderComputeUnits.value_or(computeUnits.value_or(defaultDecoderComputeUnits));
    const auto encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const auto decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code error;
    // Only the decoder is checked up front, so a missing variant names the variant in the error.
    // The error_code overload makes a file-system failure count as "not found" instead of
    // throwing. A missing encoder surfaces from `MLModel::load`.
    if (!fs::exists(decoderPath, error))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            std::string(name(decoderVariant)) + ").");
    const auto& logger = pipelineLogger();
    logger.info("Loading encoder from " + encoderPath.string() + " (" + describe(models.encoderComputeUnits) + ")");
    models.encoder = ml::MLModel::load(encoderPath, MLModelConfigurationUtils::defaultConfiguration(models.encoderComputeUnits));
    logger.info("Loading decoder from " + decoderPath.string() + " (" + describe(models.decoderComputeUnits) + ")");
    models.decoder = ml::MLModel::load(decoderPath, MLModelConfigurationUtils::defaultConfiguration(models.decoderComputeUnits));
    // Needs the loaded decoder's input descriptions; throws decodingFailed when the cache or mask
    // inputs are unusable.
    models.cacheLength = probeCacheLength(*models.decoder, decoderVariant, decoderPath.string());
    const auto& inputs = models.decoder->modelDescription().inputDescriptionsByName;
    const auto cache = inputs.find("k_cache_0");
    // Caches are allocated in the element type "k_cache_0" declares; if that input has no
    // multi-array constraint, float16 is assumed.
    models.cacheDataType = cache != inputs.end() && cache->second.multiArrayConstraint
                               ? cache->second.multiArrayConstraint->dataType
                               : ml::MLMultiArrayDataType::float16;
    logger.info("Decoder " + std::string(name(decoderVariant)) + ": " + std::to_string(models.cacheLength) +
                "-slot KV cache");
    // Loaded last, so a bad vocab.json fails the call even after both models loaded.
    models.vocabulary = loadVocabulary(vocabDir);
    return models;
}

std::map<int64_t, std::string> CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const auto file = vocabDir / "vocab.json";
    // Malformed JSON throws the JSON library's parse error, not a CohereAsrError.
    const auto document = nlohmann::json::parse(readVocabularyFile(file));
    if (!document.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    std::map<int64_t, std::string> vocabulary;
    for (const auto& [key, value] : document.items()) {
        // Any non-string value rejects the whole file, while a key that is not a decimal id is
        // silently skipped. If two keys parse to the same id (such as "7" and "+7"), the one
        // visited last wins.
        if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
        if (const auto id = parseId(key)) vocabulary[*id] = value.get<std::string>();
    }
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

// Scales the count of real mel frames to encoder frames, rounding up, then clamps to [1,
// encoderSeqLen]. For example, featureLength 1500, melFrames 3500 and encoderFrames 438 give
// ceil(187.7) = 188. An encoderSeqLen of 0 still yields 1.
int64_t CoherePipeline::encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                           int64_t encoderFrames) {
    const auto frames = static_cast<int64_t>(std::ceil(static_cast<double>(featureLength) *
                                                       static_cast<double>(encoderFrames) /
                                                       static_cast<double>(melFrames)));
    return std::max<int64_t>(std::min(frames, encoderSeqLen), 1);
}

std::pair<std::shared_ptr<MLMultiArray>, int64_t> CoherePipeline::runEncoder(
    const std::vector<std::vector<float>>& paddedMel, int64_t featureLength, const ml::MLModel& encoder) const {
    constexpr int64_t bands = CohereAsrConfig::numMelBins;
    constexpr int64_t frames = CohereAsrConfig::encoderMelFrames;
    // The front end is the caller's: make sure it gives what the encoder takes before reading it.
    if (static_cast<int64_t>(paddedMel.size()) < bands)
        throw CohereAsrError::invalidInput("the encoder takes " + std::to_string(bands) + " mel bands, the front end gave " +
                                           std::to_string(paddedMel.size()));
    // Only the first `bands` rows and their first `frames` values are read; anything beyond is
    // ignored.
    for (int64_t b = 0; b < bands; ++b) {
        const auto length = static_cast<int64_t>(paddedMel[static_cast<size_t>(b)].size());
        if (length < frames)
            throw CohereAsrError::invalidInput("the encoder takes " + std::to_string(frames) + " mel frames, band " +
                                               std::to_string(b) + " holds " + std::to_string(length));
    }
    // Row-major [1, bands, frames] buffer: band b starts at offset b * frames.
    auto features = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, frames}, ml::MLMultiArrayDataType::float32);
    auto* destination = static_cast<float*>(features->dataPointer());
    for (int64_t b = 0; b < bands; ++b)
        std::copy_n(paddedMel[static_cast<size_t>(b)].begin(), frames, destination + b * frames);
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, ml::MLMultiArrayDataType::int32);
    static_cast<int32_t*>(length->dataPointer())[0] = static_cast<int32_t>(featureLength);

    const auto result = encoder.prediction(
        ml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"input_features", features}, {"feature_length", length}}));
    const auto hidden = result->featureValue("hidden_states");
    if (!hidden || !hidden->multiArrayValue())
        throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    const auto& states = hidden->multiArrayValue();
    // The sequence length is dimension 1 of hidden_states. A shape without it gives 0, and
    // `encoderValidFrames` then clamps the result to 1.
    const int64_t sequenceLength = states->shape().size() > 1 ? states->shape()[1] : 0;
    return {states, encoderValidFrames(featureLength, sequenceLength, frames, CohereAsrConfig::encoderFrames)};
}

CoherePipeline::WindowResult CoherePipeline::runWindow(std::span<const float> audio, const LoadedModels& models,
                                                       CohereAsrConfig::Language language,
                                                       std::optional<int64_t> maxNewTokens, float repetitionPenalty,
                                                       int64_t noRepeatNgram) {
    auto features = melExtractor_->compute(audio);
    // Pads or cuts the features to the encoder's fixed frame count; `featureLength` keeps how many
    // frames came from real audio.
    auto [mel, featureLength] = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames,
                                                                    CohereAsrConfig::encoderMelFrames);
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    WindowResult window;
    const double encoderStart = now();
    const auto [hidden, validFrames] = runEncoder(mel, featureLength, *models.encoder);
    window.encoderSeconds = now() - encoderStart;

    const int64_t promptLength = static_cast<int64_t>(promptSequence(language).size());
    // Decode budget is the cache slots left after the prompt, plus one, floored at 0. For example,
    // 108 slots and a 10-token prompt allow 99 new tokens.
    const int64_t budget = std::max<int64_t>(models.cacheLength - promptLength + 1, 0);
    // Absent means the full budget, negative means 0, and otherwise the smaller of the request and
    // the budget, so a request never outgrows the cache.
    window.effectiveMaxNewTokens = !maxNewTokens ? budget : *maxNewTokens < 0 ? 0 : std::min(budget, *maxNewTokens);

    const double decoderStart = now();
    auto decoded = decodeCacheExternal(hidden, validFrames, language, window.effectiveMaxNewTokens, repetitionPenalty,
                                       noRepeatNgram, *models.decoder, models.cacheLength, models.cacheDataType,
                                       usesStaticSelfMask(models.decoderVariant));
    window.decoderSeconds = now() - decoderStart;
    window.tokens = std::move(decoded.tokens);
    window.hitCap = decoded.hitCap;
    // A capped window keeps its tokens; the warning only reports that the rest of its speech is
    // lost.
    if (window.hitCap)
        pipelineLogger().warning("Window hit the " + std::to_string(window.effectiveMaxNewTokens) +
                                 "-token decode cap without EOS (" + std::to_string(models.cacheLength) +
                                 "-slot cache); trailing speech in this window was dropped.");
    return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> given,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::optional<int64_t> maxNewTokens,
                                                               float repetitionPenalty, int64_t noRepeatNgram) {
    std::vector<float> cleaned;
    // `cleaned` stays in scope for the whole call, so a span that `finite` returns into it remains
    // valid while `audio` is used.
    auto audio = FiniteAudio::finite(given, cleaned, pipelineLogger());
    // Locked after cleaning, and `start` is read after the lock, so totalSeconds excludes time
    // spent waiting for another call.
    std::lock_guard lock(mutex_);
    const double start = now();
    if (static_cast<int64_t>(audio.size()) > CohereAsrConfig::maxSamples) {
        pipelineLogger().warning("Audio of " + seconds(static_cast<double>(audio.size()) / CohereAsrConfig::sampleRate) +
                                 "s is longer than the 35s window; only the first 35s are transcribed. Use "
                                 "transcribeLong for longer audio.");
        // Keeps only the first window's worth of samples.
        audio = audio.first(static_cast<size_t>(CohereAsrConfig::maxSamples));
    }
    auto window = runWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(window.tokens, models.vocabulary);
    result.tokenIds = std::move(window.tokens);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    // A single window, so the count is 0 or 1.
    result.cappedWindows = window.hitCap ? 1 : 0;
    result.totalSeconds = now() - start;
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> given,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::optional<int64_t> maxNewTokens,
                                                                   float repetitionPenalty, int64_t noRepeatNgram) {
    std::vector<float> cleaned;
    const auto audio = FiniteAudio::finite(given, cleaned, pipelineLogger());
    const auto n = static_cast<int64_t>(audio.size());
    // Short audio is handed to `transcribe` before locking: `transcribe` takes `mutex_` itself,
    // and std::mutex is not recursive, so locking here first would deadlock.
    if (n <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    std::lock_guard lock(mutex_);
    const double start = now();
    TranscriptionResult result;
    int64_t index = 0;
    // Each callback receives the bounds of one window; `result.tokenIds` is the earlier text that
    // the next window is merged onto.
    forEachOverlappingWindow(n, CohereAsrConfig::maxSamples, hopSamples, [&](int64_t windowStart, int64_t windowEnd) {
        auto window = runWindow(audio.subspan(static_cast<size_t>(windowStart), static_cast<size_t>(windowEnd - windowStart)),
                                models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        pipelineLogger().debug("Window " + std::to_string(index) + " [" +
                               std::to_string(windowStart / CohereAsrConfig::sampleRate) + "s, " +
                               std::to_string(windowEnd / CohereAsrConfig::sampleRate) + "s): " +
                               std::to_string(window.tokens.size()) + " tokens, encoder " +
                               seconds(window.encoderSeconds) + "s, decoder " + seconds(window.decoderSeconds) + "s" +
                               (window.hitCap ? ", hit cap" : ""));
        // The first window meets an empty prefix and is copied as is; later windows are spliced
        // onto the accumulated stream at their overlap.
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.tokens, mergeWindowTokens, mergeMinMatch);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        if (window.hitCap) ++result.cappedWindows;
        ++index;
    });
    // Text is built once from the merged ids, so byte pieces that straddle a window seam still
    // join into one character.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = now() - start;
    return result;
}

// Finds the longest common contiguous run between the last `windowTokens` ids of `prefix` and the
// first `windowTokens` ids of `suffix`. It keeps `prefix` through that run and continues `suffix`
// right after it. Only two rows of the run-length table are kept in memory.
std::vector<int64_t> CoherePipeline::mergeTokenStreams(std::span<const int64_t> prefix, std::span<const int64_t> suffix,
                                                       int64_t windowTokens, int64_t minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const auto tailLength = std::min<int64_t>(static_cast<int64_t>(prefix.size()), std::max<int64_t>(windowTokens, 0));
    const auto headLength = std::min<int64_t>(static_cast<int64_t>(suffix.size()), std::max<int64_t>(windowTokens, 0));
    const auto tail = prefix.last(static_cast<size_t>(tailLength));
    const auto head = suffix.first(static_cast<size_t>(headLength));

    // Run lengths of the previous tail position, per head position (1-based, column 0 stays 0).
    std::vector<int64_t> previous(static_cast<size_t>(headLength + 1), 0), current(previous.size(), 0);
    int64_t bestLength = 0, bestTail = 0, bestHead = 0;
    for (int64_t i = 1; i <= tailLength; ++i) {
        for (int64_t j = 1; j <= headLength; ++j) {
            if (tail[static_cast<size_t>(i - 1)] == head[static_cast<size_t>(j - 1)]) {
                const int64_t length = previous[static_cast<size_t>(j - 1)] + 1;
                current[static_cast<size_t>(j)] = length;
                // A tie goes to the run ending later in the tail, since rows are visited in
                // increasing i. Within the same row the first column found is kept, because the
                // test is a strict i > bestTail.
                if (length > bestLength || (length == bestLength && length > 0 && i > bestTail)) {
                    bestLength = length;
                    bestTail = i;
                    bestHead = j;
                }
            } else {
                current[static_cast<size_t>(j)] = 0;
            }
        }
        std::swap(previous, current);
    }
    std::vector<int64_t> merged;
    // Accepted only if the run is long enough and the tail tokens dropped plus the head tokens
    // skipped fit the search window. For example, prefix …a b c d e x and suffix c d e f g with
    // minMatch 3 give …a b c d e f g.
    if (bestLength >= minMatch && (tailLength - bestTail) + bestHead <= windowTokens) {
        merged.assign(prefix.begin(), prefix.end() - (tailLength - bestTail));
        merged.insert(merged.end(), suffix.begin() + bestHead, suffix.end());
    } else {
        // No accepted overlap: plain concatenation, so any repeated words remain.
        merged.assign(prefix.begin(), prefix.end());
        merged.insert(merged.end(), suffix.begin(), suffix.end());
    }
    return merged;
}

std::optional<uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    // Exactly six characters: "<0x", two hex digits in either case, then ">".
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece.back() != '>') return std::nullopt;
    int value = 0;
    for (const char c : piece.substr(3, 2)) {
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Two hex digits cap the value at 255, so the cast to uint8_t never loses bits. For
        // example, "<0x41>" gives 4 * 16 + 1 = 65.
        value = value * 16 + digit;
    }
    return static_cast<uint8_t>(value);
}

std::string CoherePipeline::convertTokensToText(std::span<const int64_t> ids,
                                                const std::map<int64_t, std::string>& vocabulary) {
    if (ids.empty()) return {};
    std::string text, pending;
    for (const int64_t id : ids) {
        // Ids from 0 through the start token are special and skipped; negative ids still go to the
        // lookup.
        if (id >= 0 && id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        // Unknown ids and empty pieces contribute nothing.
        if (found == vocabulary.end() || found->second.empty()) continue;
        const auto& piece = found->second;
        // Pieces starting with "<|" are control tokens and are dropped, even though they never
        // reach the byte check.
        if (piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            pending.push_back(static_cast<char>(*byte));
            continue;
        }
        // Pending bytes are written before an ordinary piece, so text order matches token order.
        flushBytes(text, pending);
        text += piece;
    }
    // Flushes bytes left after the last token, for example a stream that ends with byte pieces.
    flushBytes(text, pending);
    return textFromPieces(text);
}

}  // namespace tessaphone
