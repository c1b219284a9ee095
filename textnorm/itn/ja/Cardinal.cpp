#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::cardinal {

// Not written yet: rewrites nothing.
std::string replace_kanji_numbers(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::cardinal
