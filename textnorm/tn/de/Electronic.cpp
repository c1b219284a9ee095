/*
 * Supplies the German words for electronic-address symbols, plus the German digit words.
 */
#include "textnorm/tn/de/Electronic.hpp"

namespace wordshaper::tn::de::electronic {

const ElectronicWords WORDS = {"bindestrich", "schraegstrich", "doppelpunkt", "unterstrich", "tilde", " punkt ", " at ", DE_DIGITS};

}  // namespace wordshaper::tn::de::electronic
