#pragma once

#include <string>
#include <string_view>

/// The grammar entries of the seven languages: written text to spoken text through the language's
/// classifier, verbalizer and (English, Hindi) post grammar, loaded on the first call for the
/// language. A text the grammars cannot read comes back unchanged; so does every text when the
/// language's grammars could not be loaded. The holders give the grammars themselves.
namespace wordshaper::fst {

class GrammarHolder;

/// The grammars of one language.
struct LanguageGrammars {
    std::string_view code;
    GrammarHolder& classify;
    GrammarHolder& verbalize;
    GrammarHolder* post;  ///< English and Hindi only
    /// What joins the spoken tokens: a space; nothing in Japanese and Chinese.
    std::string_view separator;

    /// Written text to spoken text through the grammars.
    std::string normalize(std::string_view text) const;
};

/// The grammars of a language code (de, en, es, fr, hi, ja, zh); null for any other code.
const LanguageGrammars* grammarsOf(std::string_view code);

}  // namespace wordshaper::fst
