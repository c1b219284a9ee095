#include "textnorm/tn/zh/Measure.hpp"

namespace wordshaper::tn::zh::measure {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::zh::measure
