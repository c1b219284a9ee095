/*
 * Turns a recording into a voice prompt and keeps voices in files. loadAudio resamples a file to
 * 24 kHz mono float samples, and cloneVoice zero-pads or cuts them to the encoder's fixed input.
 * It runs the encoder, keeps the frames that cover the real audio, and can map them through a
 * SpeakerProjection. saveVoice and loadVoice share checkVoiceSize, so they accept the same sizes.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevVoiceCloner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dsp/Blas.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone::RuvediDevVoiceCloner {

namespace {

constexpr int64_t embeddingDim = 1024;
constexpr int64_t latentDim = 32;
// The value count of one 1024 x 32 projection matrix: 1024 * 32 = 32768.
constexpr std::size_t projectionValues = 32768;

// A function-local static, built on first use and shared by every call in this file.
const AppLogger& logger() {
    static const AppLogger instance("RuvediDevVoiceCloner");
    return instance;
}

// Formats a value for messages, for example 2.46 as "2.5".
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

/// The file's voice size check: whole rows, 1 to 125 of them.
void checkVoiceSize(std::size_t bytes) {
    // The size is counted in 4-byte floats, and it must hold at least one full 1024-value row. For
    // example, 8192 bytes give 2048 values and pass; 0 bytes or 6000 bytes (1500 values) are
    // refused.
    const auto values = bytes / 4;
    if (values == 0 || values % embeddingDim != 0) {
        throw RuvediDEVError::processingFailed("Invalid voice file size: " + std::to_string(bytes) +
                                               " bytes (not divisible by embedding dim 1024)");
    }
    const auto frames = static_cast<int64_t>(bytes / (4 * embeddingDim));
    // The most that passes is 125 rows, which is 125 * 4096 = 512000 bytes.
    if (frames > maxVoiceFrames) {
        throw RuvediDEVError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    }
}

}  // namespace

std::vector<float> loadAudio(const std::filesystem::path& file) {
    const auto format =
        platform::audio::AudioFormat::make(platform::audio::AudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
    if (!format) throw RuvediDEVError::processingFailed("Failed to create target audio format");
    // The catch takes every failure, the empty-file error thrown just above included, and rethrows
    // it as one "Failed to load audio file" error with the cause's description.
    try {
        auto samples = AudioConverter(*format, false).resampleAudioFile(file);
        if (samples.empty()) throw RuvediDEVError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (...) {
        throw RuvediDEVError::processingFailed("Failed to load audio file: " + describe(std::current_exception()));
    }
}

RuvediDevVoiceData cloneVoice(const std::filesystem::path& file, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(file), encoder, projection);
}

RuvediDevVoiceData cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    // For example, 36000 samples give 1.5 s; anything under 24000 samples (one second) is refused.
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    if (duration < minDurationSeconds) {
        throw RuvediDEVError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum 1.0s required)");
    }
    // Caps the input at encoderInputSamples (10 s); samples past that are never heard.
    const auto used = std::min<int64_t>(static_cast<int64_t>(samples.size()), encoderInputSamples);
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) +
                  "s) padded/truncated to 240000");
    auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, 1, encoderInputSamples},
                                                              platform::ml::MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(audio->dataPointer());
    // Zeroing first pads a shorter recording with silence, and the copy then fills only the first
    // `used` values.
    std::fill(data, data + encoderInputSamples, 0.0F);
    std::memcpy(data, samples.data(), static_cast<std::size_t>(used) * sizeof(float));
    std::map<std::string, platform::ml::MLFeatureValue> inputs;
    // The input and output names ("audio", "conditioning") must match the encoder model's feature
    // names.
    inputs["audio"] = platform::ml::MLFeatureValue(audio);
    const auto output = encoder.prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto value = output->featureValue("conditioning");
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue()) {
        throw RuvediDEVError::processingFailed("Failed to get conditioning output from encoder");
    }
    const auto& conditioningArray = *value->multiArrayValue();
    if (conditioningArray.shape().size() != 3) {
        throw RuvediDEVError::processingFailed("Encoder conditioning has rank " +
                                               std::to_string(conditioningArray.shape().size()) + ", expected 3");
    }
    const int64_t encoderFrames = conditioningArray.shape()[1];
    const int64_t width = conditioningArray.shape()[2];
    // Keeps only the frames that cover real audio, rounded up and capped by what the encoder
    // produced. For example, 36000 samples give (36000 + 1919) / 1920 = 19 frames; the full 240000
    // give exactly 125, the same as the file limit.
    const int64_t frames = std::min((used + frameSize - 1) / frameSize, encoderFrames);
    logger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " + std::to_string(frames));
    auto conditioning = extractConditioning(conditioningArray, frames, width);
    // Catches an empty or short extraction before a wrong promptLength could be stored with it.
    if (static_cast<int64_t>(conditioning.size()) != frames * width) {
        throw RuvediDEVError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(conditioning.size()) + ", expected " +
                                               std::to_string(frames * width));
    }
    if (projection) {
        // reproject's matrix products assume these sizes, so they are checked here before any
        // product runs.
        if (width != embeddingDim || projection->encoderRecoverPinv.size() != projectionValues ||
            projection->targetProj.size() != projectionValues) {
            throw RuvediDEVError::processingFailed(
                "Speaker projection needs 1024-wide conditioning and two 1024 x 32 matrices, got width " +
                std::to_string(width));
        }
        conditioning = reproject(conditioning, frames, *projection);
    }
    RuvediDevVoiceData voice;
    voice.audioPrompt = std::move(conditioning);
    // promptLength counts rows, so audioPrompt holds promptLength * width values.
    voice.promptLength = frames;
    return voice;
}

std::vector<float> extractConditioning(const platform::ml::MLMultiArray& output, int64_t frames, int64_t embDim) {
    // Never read past the array, whatever the caller asks for.
    if (output.shape().size() != 3 || output.shape()[2] != embDim) return {};
    // Clamps the row count to [0, rows the array has]; a negative request yields an empty result.
    const int64_t available = std::max<int64_t>(std::min(frames, output.shape()[1]), 0);
    std::vector<float> result(static_cast<std::size_t>(available * embDim));
    // Fast path: a dense float32 array is copied straight from its start, which is the first rows.
    // Any other layout or type is read one flat index at a time through value() and converted to
    // float.
    if (output.dataType() == platform::ml::MLMultiArrayDataType::float32 && output.isContiguous()) {
        std::memcpy(result.data(), output.dataPointer(), result.size() * sizeof(float));
        return result;
    }
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(output.value(static_cast<int64_t>(i)));
    return result;
}

std::vector<float> reproject(const std::vector<float>& conditioning, int64_t frames,
                             const SpeakerProjection& projection) {
    // With no frames there is nothing to multiply, so an empty result is returned.
    if (frames <= 0) return {};
    using platform::dsp::Transpose;
    std::vector<float> latent(static_cast<std::size_t>(frames * latentDim));
    // First product: latent (frames x 32) = conditioning (frames x 1024) times encoderRecoverPinv
    // (1024 x 32). All arrays are row-major, the leading dimensions are the row widths, and beta 0
    // overwrites the output.
    platform::dsp::sgemm(Transpose::none, Transpose::none, frames, latentDim, embeddingDim, 1.0F, conditioning.data(),
                         embeddingDim, projection.encoderRecoverPinv.data(), latentDim, 0.0F, latent.data(), latentDim);
    std::vector<float> result(static_cast<std::size_t>(frames * embeddingDim));
    // Second product: result (frames x 1024) = latent times the transpose of targetProj, which is
    // stored as 1024 x 32.
    platform::dsp::sgemm(Transpose::none, Transpose::transposed, frames, embeddingDim, latentDim, 1.0F, latent.data(),
                         latentDim, projection.targetProj.data(), latentDim, 0.0F, result.data(), embeddingDim);
    return result;
}

void saveVoice(const RuvediDevVoiceData& voice, const std::filesystem::path& file) {
    const std::size_t bytes = voice.audioPrompt.size() * sizeof(float);
    // Refuses here the sizes that loadVoice would refuse, so a saved file can be read back.
    checkVoiceSize(bytes);
    // The file is the raw float bytes in memory order, with no header, and it is written
    // atomically.
    std::string buffer(bytes, '\0');
    std::memcpy(buffer.data(), voice.audioPrompt.data(), bytes);
    platform::sys::writeFileAtomically(file, buffer);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes / 1024) + " KB)");
}

RuvediDevVoiceData loadVoice(const std::filesystem::path& file) {
    const std::string bytes = platform::sys::readFile(file);
    checkVoiceSize(bytes.size());
    // The row count comes from the byte size alone, for example 512000 / 4096 = 125 frames.
    const auto frames = static_cast<int64_t>(bytes.size() / (4 * embeddingDim));
    RuvediDevVoiceData voice;
    voice.audioPrompt.resize(bytes.size() / 4);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), voice.audioPrompt.size() * sizeof(float));
    voice.promptLength = frames;
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace tessaphone::RuvediDevVoiceCloner
