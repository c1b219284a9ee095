#include "textnorm/tn/de/Electronic.hpp"

namespace wordshaper::tn::de::electronic {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::de::electronic
