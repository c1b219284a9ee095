#include "textnorm/tn/en/Ordinal.hpp"

namespace wordshaper::tn::en::ordinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::en::ordinal
