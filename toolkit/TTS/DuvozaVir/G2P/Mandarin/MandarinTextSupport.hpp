#pragma once

#include <string_view>

namespace tessaphone::mandarin_text {

/// The tab or a Unicode space separator (general category Zs).
bool isLineSpace(char32_t c);
/// The text without leading and trailing tabs and space separators.
std::string_view trimLineSpace(std::string_view text);

}  // namespace tessaphone::mandarin_text
