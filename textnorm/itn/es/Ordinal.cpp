#include "textnorm/itn/es/Ordinal.hpp"

namespace wordshaper::itn::es::ordinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::es::ordinal
