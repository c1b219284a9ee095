/*
 * Runs one audio window through the preprocessor, an optional encoder and the TDT decoder, and
 * returns the hypothesis with the encoder length. executeMLInferenceWithTimings is the entry
 * point. For v3-family models with loud enough audio it keeps a copy of the decoder state. If the
 * first decode comes back with no tokens and no suppressed tokens, it retries each length policy
 * from that copy and keeps the first credible result. runInference borrows a cached sample array
 * and picks an encoder ladder function that fits the mel length. It may slice mel or override
 * mel_length before decoding, and the helpers below rebuild feature providers for those steps.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/MLArrayCache.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

namespace ml = platform::ml;

namespace {

constexpr int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
// frameAlignedAudio pads only when the rounded frame count stays below this.
constexpr int64_t maxAlignedFrames = 188;
// Minimum window for empty-decode recovery and the floor for a trimmed length; 32000 samples is
// 2.0 s by the 16000-per-second conversion used in the recovery log.
constexpr int64_t recoveryMinimumSamples = 32000;
// Samples cut from the end of the actual length under the trimmedTail policy.
constexpr int64_t trimmedTailSamples = 3200;

/// `config` built again through its constructor with another decoder configuration and encoder width.
ASRConfig rebuiltWith(const ASRConfig& config, TdtConfig tdt, int64_t encoderHiddenSize) {
    return ASRConfig(config.sampleRate, std::move(tdt), encoderHiddenSize, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContextOverride,
                     config.dualDecodeArbitration, config.seamGapRepair, config.seamGapRepairMinGapSeconds,
                     config.seamTimingRealignment);
}

// Callers never get null: a missing or non-array output throws processingFailed with the given
// message.
std::shared_ptr<ml::MLMultiArray> extractFeatureValue(const ml::MLFeatureProvider& provider,
                                                      const std::string& key,
                                                      const std::string& errorMessage) {
    auto array = multiArrayOutput(provider, key);
    if (!array) throw ASRError::processingFailed(errorMessage);
    return array;
}

// Copies every named feature into a map so one entry can be replaced and a new dictionary provider
// built; names whose value is absent are skipped.
std::map<std::string, ml::MLFeatureValue> allFeatures(const ml::MLFeatureProvider& provider) {
    std::map<std::string, ml::MLFeatureValue> features;
    for (const auto& name : provider.featureNames()) {
        if (auto value = provider.featureValue(name)) features.emplace(name, *value);
    }
    return features;
}

// Comma-separated names in set order, for error messages; an empty set gives an empty string.
std::string joinedNames(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

/// Hands the borrowed sample array back to the shared cache whatever the outcome of the inference.
struct ReturnToCache {
    std::shared_ptr<ml::MLMultiArray> array;
    // Runs on normal return and during unwinding (cancellation, missing model, failed prediction),
    // so the borrowed array is never kept; a null array is skipped.
    ~ReturnToCache() {
        if (array) sharedMLArrayCache().returnArray(std::move(array));
    }
};

// Rounds up, so a count one sample past a whole frame counts as one more frame; zero gives zero.
int64_t ceilFrames(int64_t samples) {
    return (samples + frameSamples - 1) / frameSamples;
}

}  // namespace

// Distinct bits, so policies combine with | and are tested with contains.
const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::encoderFull{1};
const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::preprocessorFull{2};
const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::trimmedTail{4};

// Set flags are joined with "+" in a fixed order, e.g. encoderFull|trimmedTail gives
// "encoderFull+trimmedTail"; no flags gives "actual".
std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string text;
    const std::pair<InferenceLengthPolicy, const char*> names[] = {
        {encoderFull, "encoderFull"}, {preprocessorFull, "preprocessorFull"}, {trimmedTail, "trimmedTail"}};
    for (const auto& [member, name] : names) {
        if (contains(member)) text += (text.empty() ? "" : "+") + std::string(name);
    }
    return text.empty() ? "actual" : text;
}

// Order matters: retries stop at the first credible result, so the single policies are tried
// before the two combinations.
const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
    using P = InferenceLengthPolicy;
    static const std::vector<P> policies = {P::encoderFull, P::preprocessorFull, P::trimmedTail,
                                            P::encoderFull | P::trimmedTail,
                                            P::preprocessorFull | P::trimmedTail};
    return policies;
}

// Looks only at the first min(size, actualLength) samples and needs at least 32000 of them with
// RMS ≥ 0.003; e.g. a steady amplitude of 0.01 gives RMS 0.01 and passes, while silence fails.
bool AsrManager::shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength) {
    const int64_t m = std::min(static_cast<int64_t>(samples.size()), actualLength);
    if (m < recoveryMinimumSamples) return false;
    double sum = 0;
    for (int64_t i = 0; i < m; ++i) {
        const float sample = samples[static_cast<size_t>(i)];
        sum += static_cast<double>(sample * sample);
    }
    return std::sqrt(sum / static_cast<double>(m)) >= static_cast<double>(0.003f);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float confidence : hypothesis.tokenConfidences)
        sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

AsrManager::WindowResult AsrManager::executeMLInferenceWithTimings(const std::vector<float>& samples,
                                                                   TdtDecoderState& decoderState,
                                                                   const WindowArguments& arguments) {
    const int64_t length = arguments.originalLength.value_or(static_cast<int64_t>(samples.size()));
    const auto version = modelVersion();
    // runInference mutates decoderState, so the pre-window state must be copied before the first
    // run for the retries to start from the same point.
    std::optional<TdtDecoderState> snapshotState;
    if (version && isV3Family(*version) && shouldRecoverEmptyDecode(samples, length))
        snapshotState = TdtDecoderState::from(decoderState);

    auto first = runInference(samples, {}, decoderState, arguments);
    // Recovery runs only when the decode is truly empty (not even suppressed tokens) and a
    // snapshot was armed.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !snapshotState)
        return first;

    for (const auto& policy : emptyDecodeRecoveryPolicies()) {
        // A fresh copy per policy keeps a failed retry from leaking its state into the next one.
        auto copy = TdtDecoderState::from(*snapshotState);
        auto retry = runInference(samples, policy, copy, arguments);
        if (!recoveryIsCredible(retry.hypothesis)) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(length) / 16000.0);
        logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                     policy.description() +
                     " length policy: " + std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        // Only a credible retry's state is committed; if every policy fails, the first result is
        // returned and decoderState keeps what the first run left.
        decoderState = std::move(copy);
        return retry;
    }
    return first;
}

AsrManager::WindowResult AsrManager::runInference(const std::vector<float>& samples,
                                                  InferenceLengthPolicy lengthPolicy,
                                                  TdtDecoderState& decoderState,
                                                  const WindowArguments& arguments) {
    // One models snapshot is used for every stage of this window.
    const auto models = snapshot();
    const auto count = static_cast<int64_t>(samples.size());
    const int64_t length = arguments.originalLength.value_or(count);

    const std::vector<float>* working = &samples;
    std::vector<float> trimmed;
    int64_t workingLength = length;
    const bool trimTail = lengthPolicy.contains(InferenceLengthPolicy::trimmedTail);
    // d is max(length − 3200, 32000) rounded down to whole frames, e.g. length 48000 gives 44800
    // rounded down. Samples from d up to the actual length are zeroed in a copy, and padding past
    // length is left as it was.
    if (trimTail) {
        const int64_t d =
            std::max(length - trimmedTailSamples, recoveryMinimumSamples) / frameSamples * frameSamples;
        if (d < count) {
            trimmed = samples;
            std::fill(trimmed.begin() + d, trimmed.begin() + std::min(length, count), 0.0f);
            working = &trimmed;
        }
        workingLength = d;
    }

    const bool preprocessorFull = lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull);
    // preprocessorFull passes no length, so audio_length declares the whole array, padding
    // included, instead of the actual length.
    auto input = preparePreprocessorInput(
        *working, preprocessorFull ? std::nullopt : std::optional<int64_t>(workingLength));
    // Taken before anything can throw, so the cached array goes back on every path.
    ReturnToCache borrowed{multiArrayOutput(*input, "audio_signal")};

    if (!models.preprocessor) throw ASRError::notInitialized();
    // Cancellation is checked before each model prediction.
    arguments.cancellation.throwIfCancelled();
    std::shared_ptr<ml::MLFeatureProvider> encoderFeatures =
        models.preprocessor->prediction(*input, predictionOptions_);

    // Without a separate encoder, the preprocessor output must itself carry "encoder" and
    // "encoder_length".
    if (models.encoder) {
        // A missing mel_length stays at the maximum, so no ladder function fits and the default
        // encoder runs.
        int64_t melLength = std::numeric_limits<int64_t>::max();
        if (auto array = multiArrayOutput(*encoderFeatures, "mel_length")) melLength = (*array)[0].int64Value();
        const EncoderLadderFunction* chosen = nullptr;
        // The first ladder entry, in ladder order, whose fixed melFrames covers the actual mel
        // length.
        for (const auto& function : models.encoderLadder) {
            if (function.melFrames >= melLength) {
                chosen = &function;
                break;
            }
        }
        const auto& encoder = chosen ? *chosen->model : *models.encoder;
        auto encoderInput = prepareEncoderInput(encoder, encoderFeatures, *input);
        // The chosen function takes exactly melFrames frames; slicingMel throws if mel is shorter.
        if (chosen) encoderInput = slicingMel(encoderInput, chosen->melFrames);
        // Applied after slicing so the declared mel_length equals the sliced width.
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull))
            encoderInput = declaringFullMelLength(encoderInput);
        arguments.cancellation.throwIfCancelled();
        encoderFeatures = encoder.prediction(*encoderInput, predictionOptions_);
    }

    auto encoderOutput = extractFeatureValue(*encoderFeatures, "encoder", "Invalid encoder output");
    const int64_t encoderLength =
        (*extractFeatureValue(*encoderFeatures, "encoder_length", "Invalid encoder output length"))[0]
            .int64Value();

    // A trimmed run decodes only up to the trimmed length; otherwise the caller's frame count is
    // used, falling back to the rounded-up actual length.
    const int64_t audioFrames =
        trimTail ? ceilFrames(workingLength) : arguments.actualAudioFrames.value_or(ceilFrames(length));
    auto hypothesis =
        tdtDecodeWithTimings(models, encoderOutput, encoderLength, audioFrames, decoderState, arguments);
    return {std::move(hypothesis), encoderLength};
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const Models& models,
                                               const std::shared_ptr<ml::MLMultiArray>& encoderOutput,
                                               int64_t encoderSequenceLength, int64_t actualAudioFrames,
                                               TdtDecoderState& decoderState,
                                               const WindowArguments& arguments) const {
    if (!models.asrModels || !models.decoder || !models.joint) throw ASRError::notInitialized();
    const auto version = models.asrModels->version;
    // A copy, so per-model adjustments never change the manager's own config.
    ASRConfig decoderConfig = config_;
    // The config is rebuilt through its constructor only when the model's blank id or encoder
    // width differs from it.
    if (decoderConfig.tdtConfig.blankId != blankId(version)) {
        TdtConfig tdt = decoderConfig.tdtConfig;
        tdt.blankId = blankId(version);
        decoderConfig = rebuiltWith(decoderConfig, std::move(tdt), decoderConfig.encoderHiddenSize);
    }
    if (decoderConfig.encoderHiddenSize != encoderHiddenSize(version))
        decoderConfig = rebuiltWith(decoderConfig, decoderConfig.tdtConfig, encoderHiddenSize(version));

    TdtDecodeOptions options;
    options.contextFrameAdjustment = arguments.contextFrameAdjustment;
    options.isLastChunk = arguments.isLastChunk;
    options.globalFrameOffset = arguments.globalFrameOffset;
    options.punctuationTokenIds = models.punctuationTokenIds;
    options.emitTokensAfterGlobalFrame = arguments.emitTokensAfterGlobalFrame;
    options.initialTimeIndexOverride = arguments.initialTimeIndexOverride;
    options.cancellation = arguments.cancellation;
    // Only v3-family decoding gets the language hint and a vocabulary pointer, which points into
    // models and is used only during this call.
    if (isV3Family(version)) {
        options.language = arguments.language;
        options.vocabulary = &models.vocabulary;
    } else if (version == AsrModelVersion::tdtJa) {
        if (arguments.language)
            logger_.debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                "only; "
                "Japanese output is always kept.");
    } else {
        if (arguments.language)
            logger_.debug(
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                std::string(caseName(version)) + ".");
        // Non-v3, non-tdtJa models get a V2-adapted config; tdtJa keeps the config unchanged.
        decoderConfig = TdtDecoderV2::adaptConfigForV2(decoderConfig);
    }
    // The same decoder class serves every version; v2 behaviour comes only from the adapted
    // config.
    TdtDecoderV3 decoder(decoderConfig);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *models.decoder,
                                     *models.joint, decoderState, options);
}

std::shared_ptr<ml::MLFeatureProvider> AsrManager::preparePreprocessorInput(
    const std::vector<float>& samples, std::optional<int64_t> actualLength) const {
    const auto n = static_cast<int64_t>(samples.size());
    // The audio array comes from the shared cache with shape {1, n}; the caller must hand it back,
    // as runInference does through ReturnToCache.
    auto audio = sharedMLArrayCache().getArray({1, n}, ml::MLMultiArrayDataType::float32);
    // The copy is skipped for an empty window.
    if (n > 0) std::memcpy(audio->dataPointer(), samples.data(), samples.size() * sizeof(float));
    auto length =
        std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1}, ml::MLMultiArrayDataType::int32);
    (*length)[0] = static_cast<double>(actualLength.value_or(n));
    return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

std::shared_ptr<ml::MLFeatureProvider> AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, std::shared_ptr<ml::MLMultiArray>>>& features) {
    std::map<std::string, ml::MLFeatureValue> dictionary;
    // A later duplicate name overwrites an earlier one.
    for (const auto& [name, array] : features)
        dictionary.insert_or_assign(name, ml::MLFeatureValue(array));
    return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<ml::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const ml::MLModel& encoder, const std::shared_ptr<ml::MLFeatureProvider>& preprocessorOutput,
    const ml::MLFeatureProvider& originalInput) {
    const auto& required = encoder.modelDescription().inputDescriptionsByName;
    const auto available = preprocessorOutput->featureNames();
    // When the preprocessor output already holds every encoder input, it is passed through
    // untouched, extra features included.
    const bool complete = std::all_of(required.begin(), required.end(),
                                      [&](const auto& entry) { return available.contains(entry.first); });
    if (complete) return preprocessorOutput;
    std::map<std::string, ml::MLFeatureValue> dictionary;
    // Otherwise only the required inputs are gathered, from the preprocessor output first and then
    // from the original input; a name found in neither throws and lists both name sets.
    for (const auto& [name, description] : required) {
        auto value = preprocessorOutput->featureValue(name);
        if (!value) value = originalInput.featureValue(name);
        if (!value)
            throw ASRError::processingFailed(
                "Missing required encoder input: " + name + ". Available inputs: " + joinedNames(available) +
                ", fallback inputs: " + joinedNames(originalInput.featureNames()));
        dictionary.emplace(name, *value);
    }
    return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<ml::MLFeatureProvider> AsrManager::slicingMel(
    const std::shared_ptr<ml::MLFeatureProvider>& input, int64_t frames) {
    const auto mel = multiArrayOutput(*input, "mel");
    // No mel, a rank other than 3, or an exact width leaves the input unchanged.
    if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return input;
    const auto& shape = mel->shape();
    // Slicing needs batch 1, float32 data and 0 ≤ frames ≤ width; anything else throws with the
    // shape, type and target.
    if (shape[0] != 1 || shape[2] < frames || frames < 0 ||
        mel->dataType() != ml::MLMultiArrayDataType::float32) {
        std::string shapeText = "[";
        for (size_t i = 0; i < shape.size(); ++i)
            shapeText += (i ? ", " : "") + std::to_string(shape[i]);
        throw ASRError::processingFailed("Cannot slice mel " + shapeText + "] of type " +
                                         std::to_string(ml::rawValue(mel->dataType())) + " to " +
                                         std::to_string(frames) + " frames");
    }
    const int64_t channels = shape[1];
    // The result is packed contiguously as [1, channels, frames], e.g. [1,80,300] to 256 keeps the
    // first 256 time steps of each of the 80 rows.
    auto sliced = std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1, channels, frames},
                                                     ml::MLMultiArrayDataType::float32);
    const auto* source = static_cast<const float*>(mel->dataPointer());
    auto* target = static_cast<float*>(sliced->dataPointer());
    const auto& strides = mel->strides();
    for (int64_t c = 0; c < channels; ++c) {
        // Source strides are honoured, so a non-contiguous mel is read correctly; memcpy is used
        // only when time steps are adjacent.
        const float* row = source + c * strides[1];
        float* out = target + c * frames;
        if (strides[2] == 1) {
            std::memcpy(out, row, static_cast<size_t>(frames) * sizeof(float));
        } else {
            for (int64_t t = 0; t < frames; ++t)
                out[t] = row[t * strides[2]];
        }
    }
    auto features = allFeatures(*input);
    features.insert_or_assign("mel", ml::MLFeatureValue(sliced));
    return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(features));
}

// Sets mel_length to mel's actual time width, keeping mel_length's shape and type; the input is
// unchanged if either feature is missing or mel is not rank 3.
std::shared_ptr<ml::MLFeatureProvider> AsrManager::declaringFullMelLength(
    const std::shared_ptr<ml::MLFeatureProvider>& input) {
    const auto mel = multiArrayOutput(*input, "mel");
    const auto melLength = multiArrayOutput(*input, "mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return input;
    auto length = std::make_shared<ml::MLMultiArray>(melLength->shape(), melLength->dataType());
    (*length)[0] = static_cast<double>(mel->shape()[2]);
    auto features = allFeatures(*input);
    features.insert_or_assign("mel_length", ml::MLFeatureValue(length));
    return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(features));
}

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(const std::vector<float>& samples,
                                                            bool allowAlignment) {
    const auto n = static_cast<int64_t>(samples.size());
    // Pads with zeros to a whole number of frames only when alignment is allowed, the count is not
    // already aligned and the rounded count is below 188 frames; e.g. one sample past 187 frames
    // rounds to 188 and is left unpadded.
    if (allowAlignment && n % frameSamples != 0) {
        const int64_t frames = ceilFrames(n);
        if (frames < maxAlignedFrames) {
            std::vector<float> padded = samples;
            padded.resize(static_cast<size_t>(frames * frameSamples), 0.0f);
            return {std::move(padded), frames * frameSamples};
        }
    }
    return {samples, n};
}

}  // namespace tessaphone
