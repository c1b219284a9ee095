/*
 * Speaks a Japanese telephone number through the shared phone-group reader, with Japanese digit
 * words and "purasu ".
 */
#include "textnorm/tn/ja/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::ja::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), JA_DIGITS, "purasu "); }

}  // namespace wordshaper::tn::ja::telephone
