/*
 * Reads a trimmed phone number through readPhoneGroups, with the Chinese digit words and the word
 * "jia ".
 */
#include "textnorm/tn/zh/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::zh::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), ZH_DIGITS, "jia "); }

}  // namespace wordshaper::tn::zh::telephone
