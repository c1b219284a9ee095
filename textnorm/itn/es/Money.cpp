#include "textnorm/itn/es/Money.hpp"

namespace wordshaper::itn::es::money {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::es::money
