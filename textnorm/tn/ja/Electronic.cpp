/*
 * The Japanese symbol and digit words of the electronic tagger; the dot and at words keep their
 * spaces.
 */
#include "textnorm/tn/ja/Electronic.hpp"

namespace wordshaper::tn::ja::electronic {

const ElectronicWords WORDS = {"haifen", "surasshu", "koron", "anda baa", "chiruda", " dotto ", " atto ", JA_DIGITS};

}  // namespace wordshaper::tn::ja::electronic
