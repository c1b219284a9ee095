#include "textnorm/itn/de/Fraction.hpp"

namespace wordshaper::itn::de::fraction {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::de::fraction
