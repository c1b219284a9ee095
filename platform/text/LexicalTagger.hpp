#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A small rule-based lexical tagger: the class of a word from its neighbours, for English text.
/// It stands in for the platform's lexical-class tagging where a caller only needs to tell a
/// word used as an ordinary word from one used as a number or symbol name. The rules, in order:
///   - a neighbouring word that is a number (ASCII digits, or an English number word such as
///     "five" or "hundred") makes the word a number;
///   - a determiner ("the", "a", "this" ...), a possessive ("my", "their", a word ending in "'s")
///     or a preposition ("in", "of", "with" ...) before it, or "of" after it, makes it a noun;
///   - "to" or a modal ("can", "will", "should" ...) before it makes it a verb;
///   - otherwise it has no class.
/// Words are runs of letters, digits and apostrophes; neighbours are the words before and after,
/// across punctuation. Comparisons ignore ASCII letter case.
namespace platform::text {

enum class LexicalClass { noun, verb, adjective, adverb, number };

class LexicalTagger {
public:
    explicit LexicalTagger(std::string text);

    /// The class of the word that contains byte `offset`, or nothing (no word there, or no rule
    /// applies).
    std::optional<LexicalClass> lexicalClass(std::size_t offset) const;

    const std::string& text() const { return text_; }

private:
    struct Word {
        std::size_t begin;
        std::size_t end;
    };
    std::string text_;
    std::vector<Word> words_;
};

}  // namespace platform::text
