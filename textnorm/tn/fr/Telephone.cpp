/*
 * Speaks a trimmed phone number via readPhoneGroups, with French digit words and "plus " passed
 * along.
 */
#include "textnorm/tn/fr/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::fr::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), FR_DIGITS, "plus "); }

}  // namespace wordshaper::tn::fr::telephone
