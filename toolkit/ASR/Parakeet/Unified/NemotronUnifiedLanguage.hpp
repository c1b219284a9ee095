#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The languages of the multilingual unified Nemotron model; the raw value is the language code.
/// `auto_` ("auto", the model detects the language itself) carries a trailing underscore because
/// `auto` is a C++ keyword.
enum class NemotronUnifiedLanguage {
    auto_,
    bg,
    cs,
    da,
    de,
    el,
    en,
    es,
    et,
    fi,
    fr,
    hr,
    hu,
    it,
    lt,
    lv,
    mt,
    nl,
    pl,
    pt,
    ro,
    ru,
    sk,
    sl,
    sv,
    uk,
};

/// The language code: "auto", "bg", ..., "uk".
std::string_view rawValue(NemotronUnifiedLanguage language);

/// The prompt id the multilingual encoder receives for the language (the model's own, not
/// contiguous): `auto_` 127, `en` 0, `de` 9, ...
int64_t promptId(NemotronUnifiedLanguage language);

}  // namespace tessaphone

/// Every language, in declaration order.
template <>
std::span<const tessaphone::NemotronUnifiedLanguage>
platform::allCases<tessaphone::NemotronUnifiedLanguage>();

/// The language with this code (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::NemotronUnifiedLanguage>
platform::fromRawValue<tessaphone::NemotronUnifiedLanguage>(std::string_view raw);
