#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::cardinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }
std::optional<__int128> words_to_number(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::fr::cardinal
