// The Spanish sentence layer: tokens, stress classes, lexicon, acronyms, allophones and spacing.

#include <algorithm>
#include <array>
#include <set>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"

namespace tessaphone::SpanishG2P {

namespace {

// Function words that phonemize picks out by their lowercase form and phonemizes with
// Stress::none, unless the next token is a pause mark or the text ends after them.
constexpr std::array<std::string_view, 34> unstressedWords = {
    "de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con", "su", "por", "o", "al", "sus",
    "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
// Words that get Stress::secondary instead, under the same pause rule as unstressedWords.
constexpr std::array<std::string_view, 21> secondaryWords = {
    "para", "como", "entre", "pero", "cuando", "sobre", "desde", "hacia", "hasta", "quienes", "bajo",
    "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
using Name = std::pair<std::string_view, std::string_view>;
// Lowercase letters and the names spell reads aloud. A character missing here, such as an accented
// vowel or a digit, makes isAcronym reject the word, and spell skips it.
constexpr std::array<Name, 27> letterNames = {{
    {"a", "a"}, {"b", "be"}, {"c", "ce"}, {"d", "de"}, {"e", "e"}, {"f", "efe"}, {"g", "ge"},
    {"h", "ache"}, {"i", "i"}, {"j", "jota"}, {"k", "ka"}, {"l", "ele"}, {"m", "eme"}, {"n", "ene"},
    {"ñ", "eñe"}, {"o", "o"}, {"p", "pe"}, {"q", "cu"}, {"r", "ere"}, {"s", "ese"}, {"t", "te"},
    {"u", "u"}, {"v", "uve"}, {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"},
}};
// Punctuation that counts as a pause. In phonemize it clears the previous phone, so the next word
// is treated as starting after silence, and it gives primary stress to the word right before it.
constexpr std::array<std::string_view, 15> pauseMarks = {",", ".", "!", "?", ";", ":", "—", "…",
                                                         "(", ")", "«", "»", "\"", "“", "”"};
// join removes the spaces before these marks and puts one space after them.
constexpr std::array<std::string_view, 10> attachLeft = {",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
// join puts these marks right against the text that follows, with no space.
constexpr std::array<std::string_view, 5> attachRight = {"¿", "¡", "(", "«", "“"};
// A previous phone in this set blocks the lenition of b, d and ɡ in applyAllophones, as a pause
// does.
constexpr std::array<char32_t, 4> nasals = {U'm', U'n', U'ɲ', U'ŋ'};
// Phones before which d and ɡ soften, including capital diphthong symbols such as the word layer's
// I, A and W.
constexpr std::array<char32_t, 12> vocalicPhones = {U'a', U'e', U'i', U'o', U'u', U'ɛ',
                                                    U'I', U'A', U'W', U'O', U'ɪ', U'ʊ'};
// Vowel letters, together with y, bar a word of two to five letters from being read as an acronym.
constexpr std::array<std::string_view, 11> vowelLetters = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};

template <class T, size_t N, class V>
bool in(const std::array<T, N>& set, const V& value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Linear scan of letterNames that returns nullopt for any character not listed.
std::optional<std::string_view> letterName(std::string_view c) {
    for (const auto& [letter, name] : letterNames)
        if (letter == c) return name;
    return std::nullopt;
}

bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

// Keeps only the phones, as scalars, so phonemize can read a word's first and last phone without
// stress marks in the way.
std::u32string stripStress(std::string_view text) {
    std::u32string out;
    for (const char32_t c : platform::text::scalars(text))
        if (!isStressMark(c)) out += c;
    return out;
}

// Gives every token a trailing space, except that attachLeft marks first drop the spaces before
// them and attachRight marks get none after. Example: [¿, qué, tal, ?] builds "¿qué tal ", then ?
// pops the space, giving "¿qué tal? ", trimmed to "¿qué tal?".
std::string join(const std::vector<std::pair<bool, std::string>>& pairs) {
    std::string out;
    for (const auto& [isWord, text] : pairs) {
        if (isWord) {
            out += text + " ";
        } else if (in(attachLeft, text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += text + " ";
        } else if (in(attachRight, text)) {
            out += text;
        } else {
            out += text + " ";
        }
    }
    // Trims the outer spaces and tabs; a result made only of spaces becomes empty.
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Replaces the last scalar of the text.
void replaceLastScalar(std::string& text, std::string_view with) {
    text.resize(text.size() - 1);  // the scalars replaced here ("n", "d") are one byte
    text += with;
}

}  // namespace

// Walks grapheme clusters: consecutive letters build one word token, and any other character ends
// the current word. Whitespace, numbers and underscores are then dropped, while every other
// character becomes its own non-word token. Example: "¿Sí, 2?" gives ¿, Sí, ",", ?.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    for (const auto c : platform::text::characters(text)) {
        if (platform::text::isLetter(c)) {
            word += c;
            continue;
        }
        if (!word.empty()) tokens.push_back({std::move(word), true});
        word.clear();
        if (platform::text::isWhitespace(c) || platform::text::isNumber(c) || c == "_") continue;
        tokens.push_back({std::string(c), false});
    }
    // Flushes a word that runs to the end of the text.
    if (!word.empty()) tokens.push_back({std::move(word), true});
    return tokens;
}

// Accepts only a fully uppercase word with at least one cased letter, all of whose characters have
// letter names.
bool isAcronym(std::string_view word) {
    if (platform::text::uppercased(word) != word) return false;
    const auto lowered = platform::text::lowercased(word);
    // A word that is equal after lowercasing has no cased letter at all, as with an empty word.
    if (lowered == word) return false;
    const auto chars = platform::text::characters(lowered);
    if (!std::all_of(chars.begin(), chars.end(), [](std::string_view c) { return letterName(c).has_value(); })) return false;
    // One consonant letter is spelled, as with "B"; one vowel or Y is read as a word.
    if (chars.size() == 1) {
        static constexpr std::array<std::string_view, 6> vowels = {"a", "e", "i", "o", "u", "y"};
        return !in(vowels, chars[0]);
    }
    // Two to five letters are spelled only when none is a vowel or y: "PP" is spelled, "ONU" is
    // not.
    if (chars.size() < 2 || chars.size() > 5) return false;
    return std::none_of(chars.begin(), chars.end(), [](std::string_view c) { return in(vowelLetters, c) || c == "y"; });
}

// Each named letter is phonemized with primary stress. Every name but the last then has its ˈ
// turned into ˌ, so the last letter carries the main stress.
std::string spell(std::string_view word) {
    std::vector<std::string> names;
    const auto lowered = platform::text::lowercased(word);
    for (const auto c : platform::text::characters(lowered))
        if (const auto name = letterName(c)) names.push_back(phonemizeWord(*name, Stress::primary));
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i + 1 < names.size()) replaceAll(names[i], "ˈ", "ˌ");
        out += names[i];
    }
    return out;
}

// previous is the phone before the first one and is nullopt after a pause. It is updated as each
// phone is written, so one change feeds the next test. With firstPhoneOnly only the first phone
// can change and the rest is copied as is. Stress marks are copied unchanged and skipped when
// looking for the next phone.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const auto p = platform::text::scalars(phones);
    std::string out;
    bool donePhone = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (isStressMark(c) || (firstPhoneOnly && donePhone)) {
            platform::text::appendUtf8(out, c);
            continue;
        }
        donePhone = true;
        std::optional<char32_t> next;
        for (size_t j = i + 1; j < p.size(); ++j)
            if (!isStressMark(p[j])) {
                next = p[j];
                break;
            }
        // b, d and ɡ stay stops at the start, after a pause or after a nasal. d and ɡ also need a
        // vowel, liquid or glide next, while b only needs not to come before t. Example: in
        // "ambos" b follows m and stays, in "lobo" it follows o and becomes β.
        const bool afterPauseOrNasal = !previous || in(nasals, *previous);
        const bool voicedContext = next && (in(vocalicPhones, *next) || *next == U'ɾ' || *next == U'l' ||
                                            *next == U'w' || *next == U'j' || *next == U'r');
        std::u32string written(1, c);
        if (c == U'b' && !afterPauseOrNasal && next != U't') written = U"β";
        else if (c == U'd' && voicedContext && !afterPauseOrNasal) written = U"ð";
        else if (c == U'ɡ' && voicedContext && !afterPauseOrNasal) written = U"ɣ";
        else if (c == U'n' && (next == U'b' || next == U'p' || next == U'f')) written = U"m";
        else if (c == U'n' && (next == U'ɡ' || next == U'x')) written = U"ŋ";
        else if (c == U'p' && next == U't') written = U"pː";
        out += platform::text::fromScalars(written);
        // The written form's last scalar becomes the previous phone, so an n already changed to m
        // counts as a nasal for a following b.
        previous = written.back();
    }
    return out;
}

// Each token is classed for stress and turned into phones by acronym spelling, the lexicon or the
// word rules. The phones are then adjusted for allophones and the tokens spaced by join. previous
// carries the last phone across words and is cleared by pause marks.
std::string phonemize(std::string_view text, const DuvozaVirLexicon& lexicon) {
    std::string prepared = platform::text::nfc(text);
    replaceAll(prepared, "«", "“");
    replaceAll(prepared, "»", "”");
    // Apostrophes split words rather than joining them.
    replaceAll(prepared, "'", " ");
    const auto tokens = tokenize(prepared);

    std::vector<std::pair<bool, std::string>> output;
    std::optional<char32_t> previous;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const auto& token = tokens[t];
        if (!token.isWord) {
            output.emplace_back(false, token.text);
            if (in(pauseMarks, token.text)) previous.reset();
            continue;
        }
        const auto lowered = platform::text::lowercased(token.text);
        Stress stress = in(unstressedWords, lowered)  ? Stress::none
                        : in(secondaryWords, lowered) ? Stress::secondary
                                                      : Stress::primary;
        // The end of the text counts like a full stop, so the final word always gets primary
        // stress.
        const std::string next = t + 1 < tokens.size() ? tokens[t + 1].text : ".";
        if (in(pauseMarks, next)) stress = Stress::primary;

        std::string phones;
        bool firstPhoneOnly = false;
        if (isAcronym(token.text)) {
            phones = spell(lowered);
        } else if (const auto entry = stress == Stress::primary ? lexicon.lookup(lowered) : std::nullopt) {
            phones = *entry;
            firstPhoneOnly = true;
        } else {
            // A bare y is read as the vowel i, whatever its stress class.
            phones = lowered == "y" ? "i" : phonemizeWord(lowered, stress);
        }
        const auto result = applyAllophones(phones, previous, firstPhoneOnly);
        const auto bare = stripStress(result);
        // Across words with no pause between, the previous word's last letter is adjusted to the
        // first phone of this one. A final n becomes m before p or b and ŋ before ɡ or x, and a
        // final d becomes ð before a vowel.
        if (previous && !output.empty() && output.back().first && !bare.empty()) {
            auto& last = output.back().second;
            const char32_t first = bare.front();
            if (last.ends_with('n') && (first == U'p' || first == U'b')) replaceLastScalar(last, "m");
            else if (last.ends_with('n') && (first == U'ɡ' || first == U'x')) replaceLastScalar(last, "ŋ");
            else if (last.ends_with('d') && (first == U'a' || first == U'e' || first == U'i' || first == U'o' || first == U'u'))
                replaceLastScalar(last, "ð");
        }
        output.emplace_back(true, result);
        // A word with no phones leaves previous as it was.
        if (!bare.empty()) previous = bare.back();
    }
    return join(output);
}

}  // namespace tessaphone::SpanishG2P
