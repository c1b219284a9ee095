#include "textnorm/itn/fr/Fraction.hpp"

namespace wordshaper::itn::fr::fraction {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::fr::fraction
