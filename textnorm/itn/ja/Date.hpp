#pragma once

#include <string>
#include <string_view>

namespace wordshaper::itn::ja::date {

/// The Japanese spoken-to-written rewriter of the class date: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// The text with the numeral run right before each occurrence of `suffix` written in digits.
std::string process_suffix(std::string_view text, std::string_view suffix);

}  // namespace wordshaper::itn::ja::date
