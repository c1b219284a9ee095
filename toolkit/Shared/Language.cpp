#include "toolkit/Shared/Language.hpp"

#include <array>
#include <utility>

#include "platform/text/Unicode.hpp"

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

constexpr std::array<Language, languages.size()> languageCases = [] {
    std::array<Language, languages.size()> cases{};
    for (size_t i = 0; i < languages.size(); ++i)
        cases[i] = languages[i].language;
    return cases;
}();

const LanguageInfo& info(Language language) {
    return languages[static_cast<size_t>(language)];
}

using Range = std::pair<char32_t, char32_t>;

// Digits, space and ASCII punctuation belong to every script; ASCII letters only to latin.
constexpr Range latinRanges[] = {{0x0020, 0x007F}, {0x00A0, 0x00FF}, {0x0100, 0x017F},
                                 {0x0180, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}};
constexpr Range cyrillicRanges[] = {{0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0400, 0x04FF}};
constexpr Range greekRanges[] = {
    {0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0300, 0x03FF}, {0x1F00, 0x1FFF}};

std::span<const Range> ranges(Script script) {
    switch (script) {
        case Script::latin:
            return latinRanges;
        case Script::cyrillic:
            return cyrillicRanges;
        case Script::greek:
            return greekRanges;
    }
    return {};
}

}  // namespace

std::string_view rawValue(Language language) {
    return info(language).code;
}

Script script(Language language) {
    return info(language).script;
}

bool matchesScript(std::string_view text, Script script) {
    const std::span<const Range> allowed = ranges(script);
    for (char32_t scalar : platform::text::scalars(text)) {
        bool inRange = false;
        for (const auto& [first, last] : allowed) {
            if (scalar >= first && scalar <= last) {
                inRange = true;
                break;
            }
        }
        if (!inRange) return false;
    }
    return true;
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::Language> platform::allCases<tessaphone::Language>() {
    return tessaphone::languageCases;
}

template <>
std::optional<tessaphone::Language> platform::fromRawValue<tessaphone::Language>(std::string_view raw) {
    for (const auto& language : tessaphone::languages) {
        if (language.code == raw) return language.language;
    }
    return std::nullopt;
}
