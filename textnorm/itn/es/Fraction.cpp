#include "textnorm/itn/es/Fraction.hpp"

namespace wordshaper::itn::es::fraction {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::es::fraction
