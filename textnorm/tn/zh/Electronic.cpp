#include "textnorm/tn/zh/Electronic.hpp"

namespace wordshaper::tn::zh::electronic {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::zh::electronic
