#pragma once

#include <string_view>

namespace tessaphone {

/// The text without the scalars at either end for which `trims` holds (internal helper of the
/// synthesis front end; ill-formed UTF-8 reads as U+FFFD).
std::string_view trimScalars(std::string_view text, bool (*trims)(char32_t));

}  // namespace tessaphone
