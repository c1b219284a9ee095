#include "textnorm/itn/es/Telephone.hpp"

namespace wordshaper::itn::es::telephone {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::es::telephone
