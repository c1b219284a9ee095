#include "textnorm/itn/en/Electronic.hpp"

namespace wordshaper::itn::en::electronic {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::en::electronic
