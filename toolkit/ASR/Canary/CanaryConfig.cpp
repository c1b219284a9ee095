/*
 * Maps each CanaryLanguage to its code and prompt token through one table, and builds the Canary
 * decoder prompt and the voice-activity preset. rawValue, tokenId, allCases and fromRawValue all
 * read the entries table, so a new language must extend the enum and the table together, in the
 * same order.
 */
#include "toolkit/ASR/Canary/CanaryConfig.hpp"

#include <limits>
#include <string>

#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

namespace {

struct LanguageEntry {
    CanaryLanguage language;
    std::string_view code;
    int32_t token;
};

// entry() indexes this array by the enum's value, so the rows must stay in the enum's declaration
// order.
constexpr std::array<LanguageEntry, 25> entries = {{
    {CanaryLanguage::bulgarian, "bg", 46},   {CanaryLanguage::croatian, "hr", 58},
    {CanaryLanguage::czech, "cs", 59},       {CanaryLanguage::danish, "da", 60},
    {CanaryLanguage::dutch, "nl", 62},       {CanaryLanguage::english, "en", 64},
    {CanaryLanguage::estonian, "et", 66},    {CanaryLanguage::finnish, "fi", 70},
    {CanaryLanguage::french, "fr", 71},      {CanaryLanguage::german, "de", 78},
    {CanaryLanguage::greek, "el", 79},       {CanaryLanguage::hungarian, "hu", 89},
    {CanaryLanguage::italian, "it", 99},     {CanaryLanguage::latvian, "lv", 117},
    {CanaryLanguage::lithuanian, "lt", 120}, {CanaryLanguage::maltese, "mt", 127},
    {CanaryLanguage::polish, "pl", 150},     {CanaryLanguage::portuguese, "pt", 151},
    {CanaryLanguage::romanian, "ro", 154},   {CanaryLanguage::russian, "ru", 157},
    {CanaryLanguage::slovak, "sk", 167},     {CanaryLanguage::slovenian, "sl", 168},
    {CanaryLanguage::spanish, "es", 171},    {CanaryLanguage::swedish, "sv", 175},
    {CanaryLanguage::ukrainian, "uk", 192},
}};

// Computed at compile time from entries, so allCases lists the languages in table order.
constexpr std::array<CanaryLanguage, 25> languages = [] {
    std::array<CanaryLanguage, 25> all{};
    for (size_t i = 0; i < entries.size(); ++i)
        all[i] = entries[i].language;
    return all;
}();

const LanguageEntry& entry(CanaryLanguage language) {
    return entries[static_cast<size_t>(language)];
}

}  // namespace

std::string_view rawValue(CanaryLanguage language) { return entry(language).code; }

int32_t tokenId(CanaryLanguage language) { return entry(language).token; }

std::vector<int32_t> CanaryConfig::makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    // A pair passes when both sides are equal (transcription) or either side is English: pl→en and
    // pl→pl are accepted, and pl→de throws.
    if (source != target && source != CanaryLanguage::english && target != CanaryLanguage::english)
        throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                         std::string(rawValue(source)) + "\u2192" + std::string(rawValue(target)) +
                                         " is not a trained task");
    // The source and target tokens sit at indices 4 and 5, the places named by
    // promptSourceLangIndex and promptTargetLangIndex. English to English with pnc gives exactly
    // promptEnTranscribePnc.
    return {16053, 7, static_cast<int32_t>(bosId), 16, tokenId(source), tokenId(target), pnc ? 5 : 6, 9, 11, 13};
}

// Only the minimum silence varies; every other field has the same value on each call.
VadSegmentationConfig CanaryConfig::vadSegmentation(double minSilence) {
    VadSegmentationConfig config;
    config.minSpeechDuration = 0.15;
    config.minSilenceDuration = minSilence;
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    config.speechPadding = 0.1;
    config.silenceThresholdForSplit = 0.3f;
    config.negativeThreshold = std::nullopt;
    config.negativeThresholdOffset = 0.15f;
    config.minSilenceAtMaxSpeech = 0.098;
    config.useMaxPossibleSilenceAtMaxSpeech = true;
    return config;
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::CanaryLanguage> platform::allCases<tessaphone::CanaryLanguage>() {
    return tessaphone::languages;
}

template <>
std::optional<tessaphone::CanaryLanguage> platform::fromRawValue<tessaphone::CanaryLanguage>(std::string_view raw) {
    // Linear scan over the entries, returning the first whose code equals raw.
    for (const auto& item : tessaphone::entries) {
        if (item.code == raw) return item.language;
    }
    return std::nullopt;
}
