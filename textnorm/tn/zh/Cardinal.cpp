#include "textnorm/tn/zh/Cardinal.hpp"

namespace wordshaper::tn::zh::cardinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::zh::cardinal
