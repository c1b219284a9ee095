#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// Enumerations with raw values, the project's convention.
///
/// Each such `enum class` comes with, in its own header:
///   - `rawValue(x)`, an ordinary overload returning the case's raw value
///     (`int64_t` or `std::string_view`);
///   - an explicit specialisation of `fromRawValue<Enum>(raw)` that yields the
///     case with that raw value, or nothing.
///
///     enum class Language { english, spanish };
///     std::string_view rawValue(Language language);
///     template <> std::optional<Language> fromRawValue<Language>(std::string_view raw);
///
///     auto language = platform::fromRawValue<Language>("es");
///
/// A specialisation that is declared but never defined is a link error, so a
/// missing conversion is found at build time.
template <class Enum>
std::optional<Enum> fromRawValue(std::string_view raw);

template <class Enum>
std::optional<Enum> fromRawValue(int64_t raw);

}  // namespace platform
