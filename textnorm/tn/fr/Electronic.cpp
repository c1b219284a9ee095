/*
 * French words for the symbols of e-mail and web addresses, with FR_DIGITS as digit words.
 */
#include "textnorm/tn/fr/Electronic.hpp"

namespace wordshaper::tn::fr::electronic {

const ElectronicWords WORDS = {"tiret", "barre oblique", "deux-points", "tiret bas", "tilde", " point ", " arobase ", FR_DIGITS};

}  // namespace wordshaper::tn::fr::electronic
