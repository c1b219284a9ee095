#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The writing systems a multilingual decoder is kept within.
enum class Script { latin, cyrillic, greek };

/// The languages of the multilingual recognizers, by ISO 639-1 code.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

/// The language's code ("en", "es", ...).
std::string_view rawValue(Language language);

/// The script the language is written in.
Script script(Language language);

}  // namespace tessaphone

/// Every language, in declaration order.
template <>
std::span<const tessaphone::Language> platform::allCases<tessaphone::Language>();

/// The language with this code (case-sensitive), or nothing.
template <>
std::optional<tessaphone::Language> platform::fromRawValue<tessaphone::Language>(std::string_view raw);
