#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/RawValue.hpp"

/// Written-to-spoken normalisation of a text through the text-normalisation library's grammars
/// for one of seven languages. Never fails: where the library has no result the text comes back
/// unchanged. Text after a NUL is normalised too (piece by piece, NULs kept), although the
/// library itself reads only up to the first NUL.
namespace tessaphone::VeskTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

/// The language code given to the library: "en", "zh", "ja", "fr", "es", "de", "hi".
std::string_view rawValue(Language language);

std::string normalize(std::string_view text, Language language);

}  // namespace tessaphone::VeskTextNormalizer

template <>
std::optional<tessaphone::VeskTextNormalizer::Language>
platform::fromRawValue<tessaphone::VeskTextNormalizer::Language>(std::string_view raw);
template <>
std::span<const tessaphone::VeskTextNormalizer::Language>
platform::allCases<tessaphone::VeskTextNormalizer::Language>();
