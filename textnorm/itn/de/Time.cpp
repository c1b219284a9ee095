#include "textnorm/itn/de/Time.hpp"

namespace wordshaper::itn::de::time {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::de::time
