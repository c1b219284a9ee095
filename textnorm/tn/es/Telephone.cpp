/*
 * Reads Spanish phone numbers through the shared group reader, with Spanish digit words and "mas "
 * as the plus word.
 */
#include "textnorm/tn/es/Telephone.hpp"

#include "textnorm/tn/PhoneGroups.hpp"

namespace wordshaper::tn::es::telephone {

std::optional<std::string> parse(std::string_view text) { return readPhoneGroups(trim(text), ES_DIGITS, "mas "); }

}  // namespace wordshaper::tn::es::telephone
