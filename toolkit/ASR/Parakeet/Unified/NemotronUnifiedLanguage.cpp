/*
 * Maps each NemotronUnifiedLanguage to its code and prompt id through tables indexed by the enum's
 * integer value. The platform's allCases and fromRawValue specialisations are served from the same
 * code table. The tables must follow the enum's declaration order; the static_assert checks this
 * for the code table only.
 */
#include "toolkit/ASR/Parakeet/Unified/NemotronUnifiedLanguage.hpp"

#include <array>
#include <utility>

namespace tessaphone {

namespace {

using enum NemotronUnifiedLanguage;

constexpr std::array<std::pair<NemotronUnifiedLanguage, std::string_view>, 26> languages = {{
    {auto_, "auto"}, {bg, "bg"}, {cs, "cs"}, {da, "da"}, {de, "de"}, {el, "el"}, {en, "en"},
    {es, "es"},      {et, "et"}, {fi, "fi"}, {fr, "fr"}, {hr, "hr"}, {hu, "hu"}, {it, "it"},
    {lt, "lt"},      {lv, "lv"}, {mt, "mt"}, {nl, "nl"}, {pl, "pl"}, {pt, "pt"}, {ro, "ro"},
    {ru, "ru"},      {sk, "sk"}, {sl, "sl"}, {sv, "sv"}, {uk, "uk"},
}};

// Built at compile time from the code table, so allCases can hand out a span over static storage.
constexpr std::array<NemotronUnifiedLanguage, languages.size()> languageCases = [] {
    std::array<NemotronUnifiedLanguage, languages.size()> cases{};
    for (size_t i = 0; i < languages.size(); ++i)
        cases[i] = languages[i].first;
    return cases;
}();

static_assert(
    [] {
        for (size_t i = 0; i < languages.size(); ++i)
            if (static_cast<size_t>(languages[i].first) != i) return false;
        return true;
    }(),
    "the table follows the declaration order");

/// Prompt ids in declaration order.
constexpr std::array<int64_t, languages.size()> promptIds = {
    127, 30, 22, 25, 9, 21, 0, 3, 60, 26, 8, 29, 23, 15, 31, 61, 102, 16, 17, 13, 20, 11, 28, 62, 24, 19,
};

}  // namespace

std::string_view rawValue(NemotronUnifiedLanguage language) {
    return languages[static_cast<size_t>(language)].second;
}

// Indexed like the code table, but the static_assert does not cover promptIds, so a new language
// must take the same position in both arrays.
int64_t promptId(NemotronUnifiedLanguage language) {
    return promptIds[static_cast<size_t>(language)];
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::NemotronUnifiedLanguage>
platform::allCases<tessaphone::NemotronUnifiedLanguage>() {
    return tessaphone::languageCases;
}

template <>
std::optional<tessaphone::NemotronUnifiedLanguage>
platform::fromRawValue<tessaphone::NemotronUnifiedLanguage>(std::string_view raw) {
    // Linear search with exact comparison, so "EN" or " en" yields nothing.
    for (const auto& [language, code] : tessaphone::languages) {
        if (code == raw) return language;
    }
    return std::nullopt;
}
