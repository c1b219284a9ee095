#include "textnorm/tn/ja/Date.hpp"

namespace wordshaper::tn::ja::date {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::ja::date
