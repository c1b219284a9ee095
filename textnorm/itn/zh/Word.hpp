#pragma once

#include <string>
#include <string_view>

namespace wordshaper::itn::zh::word {

/// The word rewriter: the text unchanged, whitespace included. In no chain of the sentence driver.
std::string process(std::string_view text);

}  // namespace wordshaper::itn::zh::word
