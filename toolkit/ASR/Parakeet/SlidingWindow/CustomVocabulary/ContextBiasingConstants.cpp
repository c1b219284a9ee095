/*
 * Reads context-biasing defaults from environment variables, each falling back to a built-in value
 * when unset, unparsable or out of range, and picks a rescorer's minimum similarity from the
 * vocabulary size. One template applies the parse helper and an inclusive range check; only an
 * out-of-range value is logged, while a value that does not parse falls back silently.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/sys/Environment.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/IntegerText.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::ContextBiasingConstants {
namespace detail {

std::optional<int64_t> parseInt(std::string_view text) { return platform::text::parseInteger(text); }

std::optional<float> parseFloat(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Leading whitespace is rejected here because strtof_l would skip it and accept the rest.
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return std::nullopt;
        default:
            break;
    }
    // The C locale, made once, keeps '.' as the decimal separator whatever the process locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text);  // NUL-terminated; an inner NUL leaves characters unread
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale);
    // Anything left unread, such as a trailing space or unit, makes the whole text invalid.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Infinity, NaN and values too large for a float are turned away.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<bool> parseBool(std::string_view text) {
    const std::string lowered = platform::text::lowercased(text);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

}  // namespace detail

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

template <class T>
T envValue(std::string_view name, T fallback, T low, T high, std::string_view range,
           std::optional<T> (*parse)(std::string_view)) {
    const auto raw = platform::sys::environmentValue(name);
    if (!raw) return fallback;
    const std::optional<T> value = parse(*raw);
    if (!value) return fallback;
    // Both bounds are inclusive: TESSA_CBW_TAPER_EXP=150 logs a warning and yields 2.0, while 100
    // is kept.
    if (*value < low || *value > high) {
        logger().warning("Ignoring " + std::string(name) + "=" + *raw + ": outside " + std::string(range));
        return fallback;
    }
    return *value;
}

}  // namespace

int64_t defaultShortTermCbwTaperPivot() {
    return envValue<int64_t>("TESSA_CBW_TAPER_PIVOT", 1, 0, 1000, "0...1000", &detail::parseInt);
}

float defaultShortTermCbwTaperExponent() {
    return envValue<float>("TESSA_CBW_TAPER_EXP", 2.0F, 0.0F, 100.0F, "0...100", &detail::parseFloat);
}

float defaultSpotterRescueMinSimilarity() {
    return envValue<float>("TESSA_SPOTTER_MIN_SIM", 0.0F, 0.0F, 1.0F, "0...1", &detail::parseFloat);
}

float defaultSpotterRescueMultiWordMinSimilarity() {
    return envValue<float>("TESSA_SPOTTER_MIN_SIM_MULTI", 0.0F, 0.0F, 1.0F, "0...1", &detail::parseFloat);
}

bool defaultSpotterRescueEnabled() {
    const auto raw = platform::sys::environmentValue("TESSA_SPOTTER_RESCUE");
    if (!raw) return true;
    // A value parseBool does not recognise, such as "maybe", leaves rescue enabled.
    return detail::parseBool(*raw).value_or(true);
}

VocabSizeConfig rescorerConfig(int64_t vocabSize) {
    float minSimilarity = minSimilarityFloor;
    // The extra-large test runs first, so a size above both thresholds gets 0.6. Sizes at or below
    // largeVocabThreshold keep minSimilarityFloor, and the second field is always 4.5.
    if (vocabSize > extraLargeVocabThreshold)
        minSimilarity = 0.6F;
    else if (vocabSize > largeVocabThreshold)
        minSimilarity = 0.55F;
    return {minSimilarity, 4.5F};
}

}  // namespace tessaphone::ContextBiasingConstants
