#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sys/RawValue.hpp"
#include "toolkit/VAD/VadSegmentationConfig.hpp"

namespace tessaphone {

/// The 25 languages of the Canary model, each with its two-letter code (raw value) and the
/// vocabulary id of its language token.
enum class CanaryLanguage {
    bulgarian, croatian, czech, danish, dutch, english, estonian, finnish, french, german, greek,
    hungarian, italian, latvian, lithuanian, maltese, polish, portuguese, romanian, russian, slovak,
    slovenian, spanish, swedish, ukrainian,
};

/// The language's code: "bg", "hr", ...
std::string_view rawValue(CanaryLanguage language);
/// The vocabulary id of the language's prompt token.
int32_t tokenId(CanaryLanguage language);

/// Constants of the Canary 1B v2 model and of its long-audio windowing, the decoder prompt and the
/// voice-activity preset for cutting speech into pieces.
namespace CanaryConfig {

inline constexpr int64_t sampleRate = 16000;
/// Samples of one model window (15 s); the preprocessor input is always this long.
inline constexpr int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int64_t chunkOverlapSamples = 48000;
inline constexpr int64_t melDim = 128;
inline constexpr int64_t melFrames = 1501;
inline constexpr int64_t encoderHidden = 1024;
inline constexpr int64_t encoderFrames = 188;
/// The decoder length when the decoder model declares none.
inline constexpr int64_t maxDecoderSteps = 128;
inline constexpr int64_t vocabSize = 16384;
inline constexpr int64_t eosId = 3;
inline constexpr int64_t padId = 2;
inline constexpr int64_t bosId = 4;
inline constexpr int64_t promptSourceLangIndex = 4;
inline constexpr int64_t promptTargetLangIndex = 5;
/// English transcription with punctuation.
inline constexpr std::array<int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
/// The longest decoder sequence a model may declare: a bundle is untrusted input, and the recognizer
/// makes [1, L] inputs and runs the decoder up to L times per window.
inline constexpr int64_t maxDecoderLength = 4096;

/// The ten-token decoder prompt: 16053, 7, 4, 16, source token, target token, 5 (punctuation) or 6,
/// 9, 11, 13. Translation is accepted only to or from English; any other pair of two different
/// languages throws ASRError processingFailed ("canary-1b-v2 only supports translation to or from
/// English; pl→de is not a trained task").
std::vector<int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);

/// The voice-activity segmentation preset for transcribing speech piece by piece: speech of at
/// least 0.15 s, the given minimum silence, no length limit, 0.1 s padding.
VadSegmentationConfig vadSegmentation(double minSilence);

}  // namespace CanaryConfig

}  // namespace tessaphone

/// The 25 languages in the order of the model card.
template <>
std::span<const tessaphone::CanaryLanguage> platform::allCases<tessaphone::CanaryLanguage>();

/// The language of a code (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::CanaryLanguage> platform::fromRawValue<tessaphone::CanaryLanguage>(std::string_view raw);
