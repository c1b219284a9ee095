#include "textnorm/tn/ja/Decimal.hpp"

namespace wordshaper::tn::ja::decimal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::ja::decimal
