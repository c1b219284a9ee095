#include "textnorm/itn/ja/Ordinal.hpp"

namespace wordshaper::itn::ja::ordinal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::ordinal
