#include "textnorm/tn/de/Date.hpp"

namespace wordshaper::tn::de::date {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::de::date
