#include "textnorm/itn/fr/Electronic.hpp"

namespace wordshaper::itn::fr::electronic {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::fr::electronic
