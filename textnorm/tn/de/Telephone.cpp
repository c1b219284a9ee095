/*
 * Speaks a trimmed phone number group by group in German digit words, passing "plus " as the
 * prefix word.
 */
#include "textnorm/tn/de/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::de::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), DE_DIGITS, "plus "); }

}  // namespace wordshaper::tn::de::telephone
