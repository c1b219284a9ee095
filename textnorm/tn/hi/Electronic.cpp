/*
 * The words spoken for address symbols in Hindi output, with HI_DIGITS as the digit words.
 */
#include "textnorm/tn/hi/Electronic.hpp"

namespace wordshaper::tn::hi::electronic {

const ElectronicWords WORDS = {"dash", "slash", "colon", "underscore", "tilde", " dot ", " at ", HI_DIGITS};

}  // namespace wordshaper::tn::hi::electronic
