// The French sentence phonemizer: tokens, fixed phrases, elision, stress classes, hyphenated
// compounds, liaison and assembly.

#include <array>
#include <stdexcept>
#include <set>
#include <unordered_map>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone::FrenchPhonology {

namespace {

/// A table as transcribed, refusing a transcription that lost or doubled an entry.
template <class Table>
Table checked(Table table, size_t expected) {
    // Throws logic_error on the table's first use if its size differs from `expected`, which also
    // catches duplicates that a set or map collapsed.
    if (table.size() != expected) throw std::logic_error("French table has " + std::to_string(table.size()) + " entries");
    return table;
}

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

// Matched on lower-cased word tokens and emitted with these phonemes as given; "c'est-à-dire" is a
// one-word entry because the tokenizer keeps apostrophes and hyphens between letters inside one
// token.
const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> table = checked<std::vector<Phrase>>({
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"},
    }, 5);
    return table;
}

// Phonemes of an elided prefix, keyed by its letters before the apostrophe; phonemize passes them
// through mapToEspeak with an empty spelling.
const std::unordered_map<std::string, std::string>& elisionPrefixes() {
    static const std::unordered_map<std::string, std::string> table = checked<std::unordered_map<std::string, std::string>>({
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"}, {"d", "d"}, {"j", "ʒ"}, {"m", "m"}, {"n", "n"}, {"s", "s"}, {"t", "t"}, {"c", "s"}}, 13);
    return table;
}

using WordSet = std::set<std::string, std::less<>>;


// Words read with no stress unless a pause mark follows; the single letters and entries like
// "jusqu" cover elided prefixes.
const WordSet& unstressedWords() {
    static const WordSet set = checked<WordSet>({
        "de", "les", "la", "et", "le", "des", "à", "un", "est", "du", "en", "une", "que", "qui", "a", "il",
        "pour", "dans", "plus", "sur", "au", "ce", "ou", "se", "qu", "leur", "aux", "par", "comme", "mais",
        "autres", "vous", "ne", "tout", "y", "ils", "on", "leurs", "peu", "tous", "son", "elle", "cette", "car",
        "ces", "sa", "autre", "elles", "toute", "ses", "chaque", "sans", "sous", "nous", "entre", "très", "nos",
        "dont", "où", "vos", "tel", "quand", "lors", "vers", "eu", "toutes", "tels", "près", "non", "celles",
        "furent", "me", "ceux", "notre", "quel", "cet", "telle", "quelle", "je", "ni", "mes", "chez", "ça",
        "quant", "dès", "votre", "faut", "sommes", "l", "d", "j", "m", "n", "s", "t", "c", "jusqu", "lorsqu",
        "puisqu", "te", "tu", "mon", "ma", "ton", "ta", "pas", "contre"}, 107);
    return set;
}

const WordSet& secondaryWords() {
    static const WordSet set = checked<WordSet>({"avec", "aussi", "plusieurs", "cela", "ainsi", "beaucoup", "après", "plupart",
                                "quelques", "encore", "soit", "assez", "parmi", "toujours", "afin", "presque",
                                "alors", "avant", "mieux", "durant", "tandis", "rien", "depuis", "comment",
                                "quelque", "néanmoins", "jamais", "loin", "autour", "toutefois", "lorsque",
                                "puisque", "lui"}, 33);
    return set;
}

// Tokens after which the preceding word takes primary stress.
const WordSet& pauseMarks() {
    static const WordSet set = checked<WordSet>({",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"}, 15);
    return set;
}

// Clitics after a hyphen that shrink to one consonant, as "ce" does in "est-ce".
const std::unordered_map<std::string, std::string>& reducedClitics() {
    static const std::unordered_map<std::string, std::string> table = checked<std::unordered_map<std::string, std::string>>({{"je", "ʒ"}, {"ce", "s"}}, 2);
    return table;
}

const WordSet& unstressedClitics() {
    static const WordSet set = checked<WordSet>({"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"}, 13);
    return set;
}

// One output unit: `word` is the form liaison decides on, `hAspire` forbids liaison into this
// item, and `spaceBefore` records whitespace before its token.
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// Splits on `separator`, dropping empty pieces: "a--b-" gives "a" and "b". The loop runs while
// start is at most the size so that a final piece is kept, and it ends once start passes the size.
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Builds the phonemes of a hyphenated word piece by piece: the first piece is stressed unless it
// is an unstressed word, a bare "t" is the euphonic t, reducible clitics shrink, and later pieces
// are unstressed clitics, "moi" or "toi" with secondary stress, or else primary. Liaison links the
// pieces as it links words, so "a-t-il" joins "a", "t" and "il". The second value is the first
// piece's h aspiré flag.
std::pair<std::string, bool> hyphenatedCompound(const std::string& rest, const Lookup& lookup) {
    struct Piece {
        std::string text;
        std::string phonemes;
        bool hAspire = false;
    };
    std::vector<Piece> parts;
    for (const auto& piece : pieces(rest, '-')) {
        if (parts.empty()) {
            const auto stress = unstressedWords().count(piece) != 0 ? Stress::none : Stress::primary;
            auto [phonemes, hAspire] = wordPhonemes(piece, stress, lookup);
            parts.push_back({piece, std::move(phonemes), hAspire});
        } else if (piece == "t") {
            parts.push_back({piece, "t", false});
        } else if (const auto reduced = reducedClitics().find(piece); reduced != reducedClitics().end()) {
            parts.push_back({piece, reduced->second, false});
        } else {
            const auto stress = unstressedClitics().count(piece) != 0            ? Stress::none
                                : piece == "moi" || piece == "toi" ? Stress::secondary
                                                                   : Stress::primary;
            auto [phonemes, hAspire] = wordPhonemes(piece, stress, lookup);
            parts.push_back({piece, std::move(phonemes), hAspire});
        }
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size() && !parts[i + 1].hAspire && startsWithVowel(parts[i + 1].phonemes))
            parts[i].phonemes = applyLiaison(parts[i].text, parts[i].phonemes);
        joined += parts[i].phonemes;
    }
    return {joined, !parts.empty() && parts.front().hAspire};
}

// Whitespace before any item, even one with no phonemes, puts a space before the next emitted
// item; two adjacent words get a space regardless, while punctuation with no whitespace before it
// attaches to the previous output.
std::string join(const std::vector<Item>& items) {
    std::string out;
    bool spaceOwed = false;
    bool previousWasWord = false;
    for (const auto& item : items) {
        if (item.spaceBefore) spaceOwed = true;
        if (item.phonemes.empty()) continue;
        if (!out.empty() && (spaceOwed || (previousWasWord && item.isWord))) out += ' ';
        out += item.phonemes;
        previousWasWord = item.isWord;
        spaceOwed = false;
    }
    return out;
}

// The word `rest` (cut from the lower-cased token `lowered`) as the token writes it: the token
// without its final apostrophes, or the part after its first apostrophe when `rest` is the part
// after an elided prefix. Nothing when the cut does not give `rest` back once lower-cased.
std::optional<std::string> writtenForm(std::string written, const std::string& lowered, const std::string& rest) {
    while (written.ends_with('\'')) written.pop_back();
    if (rest != lowered) {
        const auto at = written.find('\'');
        if (at == std::string::npos) return std::nullopt;
        written.erase(0, at + 1);
    }
    if (platform::text::lowercased(written) != rest) return std::nullopt;
    return written;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Splits the text into word tokens and single-character punctuation tokens, marking each with
// whether whitespace preceded it. A word is a letter run that continues across one apostrophe or
// hyphen followed by a letter, plus one trailing apostrophe for elision, so "l'homme" is one token
// while "l' homme" gives "l'" and then "homme". Digits and "_" are dropped without a token, and a
// space before them carries over to the next token.
std::vector<Token> tokenize(std::string_view text) {
    const auto chars = platform::text::characters(text);
    std::vector<Token> tokens;
    bool space = false;
    size_t i = 0;
    while (i < chars.size()) {
        const auto c = chars[i];
        if (platform::text::isWhitespace(c)) {
            space = true;
            ++i;
        } else if (platform::text::isLetter(c)) {
            std::string word;
            while (true) {
                while (i < chars.size() && platform::text::isLetter(chars[i])) word += chars[i++];
                if (i < chars.size() && (chars[i] == "'" || chars[i] == "-") && i + 1 < chars.size() &&
                    platform::text::isLetter(chars[i + 1])) {
                    word += chars[i++];
                    continue;
                }
                if (i < chars.size() && chars[i] == "'") word += chars[i++];
                break;
            }
            tokens.push_back({std::move(word), true, space});
            space = false;
        } else if (platform::text::isNumber(c) || c == "_") {
            ++i;
        } else {
            tokens.push_back({std::string(c), false, space});
            space = false;
            ++i;
        }
    }
    return tokens;
}

// Tries the phrases in table order from token `at`; a non-word token or a mismatched word fails a
// phrase. Returns the number of tokens consumed and the phrase's phonemes.
std::optional<std::pair<size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, size_t at) {
    for (const auto& phrase : phrases()) {
        const size_t k = phrase.words.size();
        if (at + k > tokens.size()) continue;
        bool matches = true;
        for (size_t j = 0; j < k && matches; ++j)
            matches = tokens[at + j].isWord && platform::text::lowercased(tokens[at + j].text) == phrase.words[j];
        if (matches) return std::make_pair(k, phrase.phonemes);
    }
    return std::nullopt;
}

// NFC comes first so composed and decomposed accents compare equal against the tables; the curly
// apostrophe then becomes "'" so that elision is seen, and guillemets come out as curly quotes.
std::string phonemize(std::string_view text, const std::function<bool(const std::string&)>& isLexiconEntry,
                      const Lookup& lookup, const Lookup& exactLookup) {
    std::string prepared = platform::text::nfc(text);
    replaceAll(prepared, "’", "'");
    replaceAll(prepared, "«", "“");
    replaceAll(prepared, "»", "”");
    const auto tokens = tokenize(prepared);

    std::vector<Item> items;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, i)) {
            // The phrase's last word is what liaison onto the following word decides on.
            items.push_back({true, phrase->second, platform::text::lowercased(tokens[i + phrase->first - 1].text), false,
                             token.spaceBefore});
            i += phrase->first - 1;
            continue;
        }
        std::string lw = platform::text::lowercased(token.text);
        const bool endedWithApostrophe = lw.ends_with('\'');
        while (lw.ends_with('\'')) lw.pop_back();
        // Words that isSpelledAcronym accepts are read through spell on the lower-cased form.
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lw), lw, false, token.spaceBefore});
            continue;
        }
        std::string prefix;
        std::string rest = lw;
        // A bare elided token such as "l'" gives only its prefix's phonemes. A word with an inner
        // apostrophe is split at its first apostrophe when the lexicon lacks the whole word and
        // the part before it is a known prefix: "l'homme" gives prefix "l" and rest "homme", while
        // a word the lexicon lists stays whole.
        if (endedWithApostrophe && elisionPrefixes().count(lw) != 0) {
            prefix = elisionPrefixes().at(lw);
            rest.clear();
        } else if (lw.find('\'') != std::string::npos && !isLexiconEntry(lw)) {
            const auto at = lw.find('\'');
            if (const auto found = elisionPrefixes().find(lw.substr(0, at)); found != elisionPrefixes().end()) {
                prefix = found->second;
                rest = lw.substr(at + 1);
            }
        }
        // Stress and liaison are decided on the word after any elided prefix that remains, so
        // "l'on", kept whole when the lexicon holds it, is classed as "on".
        std::string decision = rest;
        if (const auto at = rest.find('\''); at != std::string::npos && elisionPrefixes().count(rest.substr(0, at)) != 0)
            decision = rest.substr(at + 1);

        Stress stress = unstressedWords().count(decision) != 0  ? Stress::none
                        : secondaryWords().count(decision) != 0 ? Stress::secondary
                                                                : Stress::primary;
        // The end of the text counts as "." so the last word always takes primary stress.
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
        if (pauseMarks().count(next) != 0) stress = Stress::primary;

        // A word written with capitals may have an entry under that spelling ("Paris"), which comes
        // before its lower-cased reading.
        std::optional<Pronunciation> exact;
        // Only a spelling that differs from its lower-cased form is tried exactly, as "Paris"
        // before "paris"; writtenForm gives nothing when the cut does not line up.
        if (exactLookup && !rest.empty()) {
            if (const auto written = writtenForm(token.text, lw, rest); written && *written != rest)
                exact = exactLookup(*written);
        }

        std::pair<std::string, bool> result{"", false};
        // A hyphenated word is split into pieces only under primary stress; otherwise it goes
        // through wordPhonemes whole.
        if (exact) result = wordPhonemes(rest, stress, [&exact](const std::string&) { return exact; });
        else if (rest.find('-') != std::string::npos && stress == Stress::primary) result = hyphenatedCompound(rest, lookup);
        else if (!rest.empty()) result = wordPhonemes(rest, stress, lookup);
        // The prefix joins the word with no space, so "l'homme" becomes a single phoneme word.
        if (!prefix.empty()) result.first = mapToEspeak(prefix, "") + result.first;
        items.push_back({true, std::move(result.first), decision, result.second, token.spaceBefore});
    }

    // Liaison runs only between adjacent word items, so any punctuation between them blocks it,
    // and it never links into an h aspiré word.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        const auto& next = items[i + 1];
        if (items[i].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes))
            items[i].phonemes = applyLiaison(items[i].word, items[i].phonemes);
    }
    return join(items);
}

}  // namespace tessaphone::FrenchPhonology
