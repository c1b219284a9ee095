#include "textnorm/tn/ja/Ordinal.hpp"

namespace wordshaper::tn::ja::ordinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::ja::ordinal
