#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaphone {

/// The named numbers of custom-vocabulary biasing: list defaults, spotter and rescorer thresholds, the
/// size-based settings of the boosting session, and five tuning values a developer may override through
/// "TESSA_" environment variables.
///
/// The environment-backed values are read afresh at every access. A variable that is unset, does not
/// parse in full, parses to NaN or infinity, or lies outside the range where its use makes sense is
/// ignored (the default is used); an out-of-range value is logged at warning level (category
/// "CustomVocabulary"). Ranges: taper pivot 0...1000 tokens, taper exponent 0...100, the two rescue
/// similarities 0...1.
namespace ContextBiasingConstants {

inline constexpr int64_t wildcardTokenId = -1;
inline constexpr int64_t defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0F;
inline constexpr float defaultMinVocabCtcScore = -12.0F;
inline constexpr float ctcTemperature = 1.0F;
inline constexpr float blankBias = 0.0F;
inline constexpr float minSimilarityFloor = 0.5F;
inline constexpr float defaultMinSimilarity = 0.52F;
inline constexpr float defaultMinCombinedConfidence = 0.54F;
inline constexpr float lengthRatioThreshold = 0.75F;
inline constexpr float shortWordSimilarity = 0.8F;
inline constexpr float stopwordSpanSimilarity = 0.85F;
inline constexpr float defaultCbw = 3.0F;
inline constexpr float defaultAlpha = 0.5F;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int64_t largeVocabThreshold = 10;
inline constexpr int64_t extraLargeVocabThreshold = 100;
inline constexpr int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0F;
inline constexpr int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int64_t shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int64_t bkTreeMaxDistance = 3;

/// "TESSA_CBW_TAPER_PIVOT", else 1.
int64_t defaultShortTermCbwTaperPivot();
/// "TESSA_CBW_TAPER_EXP", else 2.0.
float defaultShortTermCbwTaperExponent();
/// "TESSA_SPOTTER_MIN_SIM", else 0.0.
float defaultSpotterRescueMinSimilarity();
/// "TESSA_SPOTTER_MIN_SIM_MULTI", else 0.0.
float defaultSpotterRescueMultiWordMinSimilarity();
/// "TESSA_SPOTTER_RESCUE", else true.
bool defaultSpotterRescueEnabled();

/// The similarity floor and boost for a list of `vocabSize` terms.
struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
};

VocabSizeConfig rescorerConfig(int64_t vocabSize);

namespace detail {
/// The readers behind the environment-backed values (exposed for tests): a decimal 64-bit integer with an
/// optional sign and nothing else; a whole single-precision number as the C library reads it in the C
/// locale (no leading blank, finite); one of 1/true/yes/on or 0/false/no/off, case-insensitive.
std::optional<int64_t> parseInt(std::string_view text);
std::optional<float> parseFloat(std::string_view text);
std::optional<bool> parseBool(std::string_view text);
}  // namespace detail

}  // namespace ContextBiasingConstants
}  // namespace tessaphone
