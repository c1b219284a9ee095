#include "textnorm/itn/de/Ordinal.hpp"

namespace wordshaper::itn::de::ordinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::de::ordinal
