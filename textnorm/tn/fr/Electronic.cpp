#include "textnorm/tn/fr/Electronic.hpp"

#include "textnorm/tn/ElectronicText.hpp"

namespace wordshaper::tn::fr::electronic {

namespace {

const ElectronicWords WORDS = {"tiret", "barre oblique", "deux-points", "tiret bas", "tilde", " point ", " arobase ", FR_DIGITS};

}  // namespace

std::string spell_electronic(std::string_view text) { return spell_electronic_with(text, WORDS); }

std::string spell_domain(std::string_view text) { return spell_domain_with(text, WORDS); }

std::optional<std::string> parse(std::string_view text) { return parse_electronic_with(text, WORDS); }

}  // namespace wordshaper::tn::fr::electronic
