#include "textnorm/itn/ja/Decimal.hpp"

namespace wordshaper::itn::ja::decimal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::decimal
