/*
 * Maps each Language to its two-letter code and its script through one constexpr table, and maps a
 * code back to a Language. Lookup by Language indexes the table with the enum's value, so the
 * table's order must match the enum's values starting from 0. The platform's allCases and
 * fromRawValue specialisations read the same table, so the list of cases follows its order.
 */
#include "toolkit/Shared/Language.hpp"

#include <array>
#include <utility>

namespace tessaphone {

namespace {

struct LanguageInfo {
    Language language;
    std::string_view code;
    Script script;
};

constexpr std::array<LanguageInfo, 28> languages = {{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

// Built at compile time from the table, so allCases lists all 28 languages in table order without
// a separate list to keep in step.
constexpr std::array<Language, languages.size()> languageCases = [] {
    std::array<Language, languages.size()> cases{};
    for (size_t i = 0; i < languages.size(); ++i)
        cases[i] = languages[i].language;
    return cases;
}();

const LanguageInfo& info(Language language) {
    // Precondition: the value is one of the 28 listed cases, and its position in the table is the
    // enum's value.
    return languages[static_cast<size_t>(language)];
}

}  // namespace

std::string_view rawValue(Language language) {
    return info(language).code;
}

Script script(Language language) {
    return info(language).script;
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::Language> platform::allCases<tessaphone::Language>() {
    return tessaphone::languageCases;
}

template <>
std::optional<tessaphone::Language> platform::fromRawValue<tessaphone::Language>(std::string_view raw) {
    for (const auto& language : tessaphone::languages) {
        // Exact, case-sensitive match on the code: "en" gives english, while "EN" or "eng" give
        // nothing.
        if (language.code == raw) return language.language;
    }
    return std::nullopt;
}
