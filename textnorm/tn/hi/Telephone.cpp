/*
 * Speaks a Hindi telephone number through the shared phone-group reader, with Hindi digit words
 * and "plus ".
 */
#include "textnorm/tn/hi/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::hi::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), HI_DIGITS, "plus "); }

}  // namespace wordshaper::tn::hi::telephone
