#pragma once

#include <string>
#include <string_view>

namespace tessaphone {

/// The text without the scalars at either end for which `trims` holds (internal helper of the
/// synthesis front end; ill-formed UTF-8 reads as U+FFFD).
std::string_view trimScalars(std::string_view text, bool (*trims)(char32_t));

/// The text with every `scalar` written as `replacement` (ill-formed UTF-8 reads as U+FFFD), e.g. the
/// flap U+027E as the "T" the voices speak.
std::string replacingScalar(std::string_view text, char32_t scalar, char replacement);

}  // namespace tessaphone
