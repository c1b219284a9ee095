#include "textnorm/tn/en/Range.hpp"

namespace wordshaper::tn::en::range {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::en::range
