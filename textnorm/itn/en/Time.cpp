#include "textnorm/itn/en/Time.hpp"

namespace wordshaper::itn::en::time {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::en::time
