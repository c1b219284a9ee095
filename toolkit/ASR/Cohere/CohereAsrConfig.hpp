#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaphone {

/// The constants of the Cohere encoder-decoder recognizer: audio, window and model sizes, the mel
/// front end the encoder expects, the control tokens and the 14 languages with the decoder prompt
/// built from them.
namespace CohereAsrConfig {

inline constexpr int64_t sampleRate = 16000;
/// One encoder window.
inline constexpr float maxAudioSeconds = 35;
inline constexpr int64_t maxSamples = 560000;
/// Overlap and advance of consecutive long-audio windows.
inline constexpr float chunkOverlapSeconds = 5;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr int64_t vocabSize = 16384;
inline constexpr int64_t encoderHiddenSize = 1280;
inline constexpr int64_t decoderHiddenSize = 1024;
inline constexpr int64_t numEncoderLayers = 48;
inline constexpr int64_t numDecoderLayers = 8;
inline constexpr int64_t numDecoderHeads = 8;
inline constexpr int64_t headDim = 128;
/// Nominal decoder context; the pipeline uses the slot count the decoder model declares.
inline constexpr int64_t maxSeqLen = 108;
inline constexpr int64_t numMelBins = 128;
/// The encoder's fixed input (maxSamples / hopLength) and output lengths.
inline constexpr int64_t encoderMelFrames = 3500;
inline constexpr int64_t encoderFrames = 438;

namespace MelSpec {
inline constexpr int64_t nFFT = 512;
inline constexpr int64_t hopLength = 160;
inline constexpr int64_t nMels = 128;
inline constexpr float fMin = 0;
inline constexpr float fMax = 8000;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int64_t unkToken = 0;
inline constexpr int64_t noSpeechToken = 1;
inline constexpr int64_t padToken = 2;
inline constexpr int64_t eosToken = 3;
inline constexpr int64_t startToken = 4;
inline constexpr int64_t pnc = 5;
inline constexpr int64_t startOfContext = 7;
inline constexpr int64_t noitn = 9;
inline constexpr int64_t notimestamp = 11;
inline constexpr int64_t nodiarize = 13;
inline constexpr int64_t emoUndefined = 16;
inline constexpr int64_t wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

/// The 14 languages in table order.
const std::array<Language, 14>& allLanguages();

}  // namespace CohereAsrConfig

/// The language's two-letter code ("en").
std::string_view rawValue(CohereAsrConfig::Language language);
/// The language of a code, by exact, case-sensitive match.
std::optional<CohereAsrConfig::Language> cohereLanguageFromRawValue(std::string_view code);
std::string_view englishName(CohereAsrConfig::Language language);
/// The vocabulary id of the language token.
int64_t tokenId(CohereAsrConfig::Language language);
/// The ten ids fed to the decoder before the first generated token: word boundary, start of
/// context, start of transcript, emotion undefined, the language twice, punctuation on, no inverse
/// normalisation, no timestamps, no speaker labels.
std::vector<int64_t> promptSequence(CohereAsrConfig::Language language);

}  // namespace tessaphone
