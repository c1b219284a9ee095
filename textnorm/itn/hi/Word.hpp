#pragma once

#include <string>
#include <string_view>

namespace wordshaper::itn::hi::word {

/// The word rewriter: the text unchanged, whitespace included. In no chain of the sentence driver.
std::string process(std::string_view text);

}  // namespace wordshaper::itn::hi::word
