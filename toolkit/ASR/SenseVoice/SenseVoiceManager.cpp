/*
 * Transcribes audio with the SenseVoice models in three steps. The preprocessor turns scaled
 * samples into feature frames, the encoder turns a bucket-padded copy of them into CTC logits, and
 * a greedy CTC pass turns those into text whose tag markers are split off. `transcribeDetailed`
 * holds `mutex_` over the whole chain, so calls on one manager run one at a time. `language_` and
 * `textNorm_` are set at construction and passed to every encoder call.
 */
#include "toolkit/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/text/Regex.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "toolkit/ASR/Shared/LogitsArgmax.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The value is narrowed to 32 bits.
std::shared_ptr<MLMultiArray> int32Scalar(int64_t value) {
    return filledInt32Array({1}, static_cast<int32_t>(value));
}

// For example, {1, 300, 80} gives "[1, 300, 80]", and an empty shape gives "[]".
std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const ProgressHandler& progressHandler,
                                                           const DownloadContext& context) {
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler, context),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    // The file is resampled to samples first; only the text of the detailed result is kept.
    const AudioConverter converter;
    return transcribeDetailed(converter.resampleAudioFile(audioURL)).text;
}

std::string SenseVoiceManager::transcribe(const std::vector<float>& audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    const auto features = runPreprocessor(audio);
    const auto [logits, validFrames] = runEncoder(*features);
    return separateTags(decodeRaw(*logits, validFrames));
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(const std::vector<float>& audio) const {
    // The waveform is [1, N]; each sample is scaled, so 0.5 becomes 16384.
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                                   MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    for (size_t i = 0; i < audio.size(); ++i)
        samples[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"waveform", waveform}});
    const auto output = models_.preprocessor->prediction(input);
    // A null output, a missing "features" and a non-array value all give the same error.
    const auto value = output ? output->featureValue("features") : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    return value->multiArrayValue();
}

std::pair<std::shared_ptr<MLMultiArray>, int64_t> SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    using namespace SenseVoiceConfig;
    const auto& shape = features.shape();
    // The copy below reads 560 values per frame: any other layout would be read out of bounds.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureDim || shape[1] < 0)
        throw ASRError::processingFailed("SenseVoice features must be [1, T, " + std::to_string(featureDim) +
                                         "], got " + shapeText(shape) + " (width " +
                                         std::to_string(shape.empty() ? 0 : shape.back()) + ")");
    int64_t frames = shape[1];
    // Only the first 1800 frames are copied; later audio is dropped after the warning.
    if (frames > maxFrames) {
        logger_.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                        std::to_string(maxFrames) + " frames");
        frames = maxFrames;
    }
    // For example, 300 frames pick bucket 512, and the last 212 rows stay zero.
    const int64_t bucket = pickBucket(frames);
    auto speech = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, featureDim},
                                                 MLMultiArrayDataType::float32);
    auto* destination = static_cast<float*>(speech->dataPointer());
    // The zero fill is the padding the encoder sees past `frames`.
    std::fill_n(destination, bucket * featureDim, 0.0f);
    // Input shorter than one frame gives no frames, and features that may have no storage at all:
    // nothing is copied, and the encoder sees only padding.
    if (frames > 0 && features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(destination, features.dataPointer(), static_cast<size_t>(frames * featureDim) * sizeof(float));
    } else {
        const auto& strides = features.strides();
        for (int64_t t = 0; t < frames; ++t) {
            for (int64_t d = 0; d < featureDim; ++d)
                destination[t * featureDim + d] = static_cast<float>(features.valueAt(t * strides[1] + d * strides[2]));
        }
    }
    // `speech_lengths` carries the real frame count, not the bucket, so the encoder can tell audio
    // from padding.
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"speech", speech},
        {"speech_lengths", int32Scalar(frames)},
        {"language", int32Scalar(language_)},
        {"textnorm", int32Scalar(textNorm_)},
    });
    const auto output = models_.encoder->prediction(input);
    const auto value = output ? output->featureValue("ctc_logits") : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    // The encoder puts its query frames first, so the valid logit frames are the audio frames plus
    // 4. For example, 300 gives 304.
    return {value->multiArrayValue(), frames + numQueryTokens};
}

std::string SenseVoiceManager::decodeRaw(const MLMultiArray& logits, int64_t validFrames) const {
    const auto& shape = logits.shape();
    // The clamp keeps the count within the logits' second dimension and above zero. Logits with
    // fewer than two dimensions give no frames.
    const int64_t available = shape.size() >= 2 ? shape[1] : 0;
    const int64_t frames = std::clamp<int64_t>(validFrames, 0, available);
    const auto best = LogitsArgmax::argmaxPerFrame(logits, frames);
    std::vector<int64_t> kept;
    int64_t previous = -1;
    for (const auto id : best) {
        // Drops blanks and collapses repeats. `previous` is updated on blanks too, so a repeat
        // split by a blank is kept twice: 5, 5, 0, 5, 7 gives 5, 5, 7.
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
        previous = id;
    }
    return decodeCtcTokenIds(kept, models_.vocabulary);
}

SenseVoiceTranscription SenseVoiceManager::separateTags(const std::string& decoded) {
    // Matches "<|…|>" markers whose content has no "|"; the content is the tag.
    static const platform::text::Regex tag(R"(<\|([^|]*)\|>)");
    static const std::array<std::string_view, 6> languages{"zh", "en", "yue", "ja", "ko", "nospeech"};
    SenseVoiceTranscription result;
    for (const auto& match : tag.matches(decoded)) {
        if (const auto inner = match.group(decoded, 1)) result.tags.emplace_back(*inner);
    }
    const auto stripped = tag.replaceAll(decoded, "");
    // Only spaces and tabs are trimmed. Text that is empty or all blanks leaves `result.text` at
    // its default.
    const auto first = stripped.find_first_not_of(" \t");
    if (first != std::string::npos) result.text = stripped.substr(first, stripped.find_last_not_of(" \t") - first + 1);
    // The language is the first tag in the known list, otherwise the first tag of any kind, and
    // nothing when there are no tags. For example, tags "x", "en" give "en".
    for (const auto& candidate : result.tags) {
        if (std::find(languages.begin(), languages.end(), candidate) != languages.end()) {
            result.language = candidate;
            break;
        }
    }
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

}  // namespace tessaphone
