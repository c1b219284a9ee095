/*
 * Returns the text exactly as given, with no word splitting at all.
 */
#include "textnorm/itn/hi/Word.hpp"

namespace wordshaper::itn::hi::word {

std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::word
