/*
 * Maps each language to its library code and normalises text piece by piece through the bridge.
 * Where the library gives nothing, each piece falls back to its own original text. The raw-value
 * lookup and the case list both walk the same seven-language array.
 */
#include "toolkit/TTS/Shared/VeskTextNormalizer.hpp"

#include <array>

#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"

namespace tessaphone::VeskTextNormalizer {

namespace {

constexpr std::array kAllLanguages = {Language::english, Language::mandarin, Language::japanese, Language::french,
                                      Language::spanish, Language::german,   Language::hindi};

}  // namespace

std::string_view rawValue(Language language) {
    switch (language) {
        case Language::english: return "en";
        case Language::mandarin: return "zh";
        case Language::japanese: return "ja";
        case Language::french: return "fr";
        case Language::spanish: return "es";
        case Language::german: return "de";
        case Language::hindi: return "hi";
    }
    return "";
}

std::string normalize(std::string_view text, Language language) {
    const auto code = rawValue(language);
    // The code views a string literal, so capturing it by value keeps it valid for every piece.
    return TextNormalizationBridge::mapNulSeparatedPieces(text, [code](std::string_view piece) {
        // A NULL from the library leaves only that piece unchanged; the other pieces are still
        // normalised.
        return TextNormalizationBridge::writtenToSpoken(piece, code).value_or(std::string(piece));
    });
}

}  // namespace tessaphone::VeskTextNormalizer

template <>
std::optional<tessaphone::VeskTextNormalizer::Language>
platform::fromRawValue<tessaphone::VeskTextNormalizer::Language>(std::string_view raw) {
    // Matching is exact: "zh" gives mandarin, while "ZH" gives nothing.
    for (const auto language : tessaphone::VeskTextNormalizer::kAllLanguages) {
        if (tessaphone::VeskTextNormalizer::rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

template <>
std::span<const tessaphone::VeskTextNormalizer::Language>
platform::allCases<tessaphone::VeskTextNormalizer::Language>() {
    return tessaphone::VeskTextNormalizer::kAllLanguages;
}
