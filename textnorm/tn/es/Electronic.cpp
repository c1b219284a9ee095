/*
 * Spanish words for the symbols of addresses. " punto " and " arroba " carry their own spaces.
 */
#include "textnorm/tn/es/Electronic.hpp"

namespace wordshaper::tn::es::electronic {

const ElectronicWords WORDS = {"guion", "barra", "dos puntos", "guion bajo", "tilde", " punto ", " arroba ", ES_DIGITS};

}  // namespace wordshaper::tn::es::electronic
