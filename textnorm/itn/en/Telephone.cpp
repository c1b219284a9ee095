#include "textnorm/itn/en/Telephone.hpp"

namespace wordshaper::itn::en::telephone {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::en::telephone
