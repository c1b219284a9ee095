#include "textnorm/itn/en/Word.hpp"

namespace wordshaper::itn::en::word {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::en::word
