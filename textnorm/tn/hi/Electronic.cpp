#include "textnorm/tn/hi/Electronic.hpp"

#include "textnorm/tn/ElectronicText.hpp"

namespace wordshaper::tn::hi::electronic {

namespace {

const ElectronicWords WORDS = {"dash", "slash", "colon", "underscore", "tilde", " dot ", " at ", HI_DIGITS};

}  // namespace

std::string spell_electronic(std::string_view text) { return spell_electronic_with(text, WORDS); }

std::string spell_domain(std::string_view text) { return spell_domain_with(text, WORDS); }

std::optional<std::string> parse(std::string_view text) { return parse_electronic_with(text, WORDS); }

}  // namespace wordshaper::tn::hi::electronic
