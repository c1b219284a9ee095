/*
 * Returns the text unchanged, as a new string.
 */
#include "textnorm/itn/zh/Word.hpp"

namespace wordshaper::itn::zh::word {

std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::word
