/*
 * Supplies the Chinese words that an ElectronicWords reader uses for symbols, separators and
 * digits.
 */
#include "textnorm/tn/zh/Electronic.hpp"

namespace wordshaper::tn::zh::electronic {

const ElectronicWords WORDS = {"gang", "xie gang", "mao hao", "xia hua xian", "bo lang hao", " dian ", " at ", ZH_DIGITS};

}  // namespace wordshaper::tn::zh::electronic
