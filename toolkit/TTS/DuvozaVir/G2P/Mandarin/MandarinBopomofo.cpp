/*
 * Converts between pinyin syllables and the zhuyin-based phoneme notation used by the Mandarin
 * voices, and parses pinyin text into a Syllable. Each table is a function-local static built on
 * first use; C++ makes that first build safe across threads. Each table is size-checked, so an
 * edited literal that drops or duplicates a key fails loudly on first use. encode goes from
 * toneless pinyin through a canonical final to phoneme symbols. decode goes from standard zhuyin
 * back to a pinyin Syllable.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinBopomofo.hpp"

#include <stdexcept>
#include <unordered_map>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace tessaphone {

namespace {

// Throws std::logic_error at first use when a table's size differs from the expected count. A
// repeated key in a map literal collapses into one entry, so it shows up here as a size that is
// one short.
template <typename Table>
const Table& checkedSize(const Table& table, size_t expected) {
    if (table.size() != expected) throw std::logic_error("Mandarin table has a wrong size");
    return table;
}

struct ToneMark {
    const char* base;
    int64_t tone;
};

// Maps each tone-marked letter to its bare letter and tone, with "ü" written as "v". The bare "ü"
// carries tone 0, meaning "no tone here", so it changes the letter without touching the tone.
const std::unordered_map<std::string, ToneMark>& toneMarks() {
    static const auto table = checkedSize(
        std::unordered_map<std::string, ToneMark>{
            {"ā", {"a", 1}}, {"á", {"a", 2}}, {"ǎ", {"a", 3}}, {"à", {"a", 4}},
            {"ē", {"e", 1}}, {"é", {"e", 2}}, {"ě", {"e", 3}}, {"è", {"e", 4}},
            {"ī", {"i", 1}}, {"í", {"i", 2}}, {"ǐ", {"i", 3}}, {"ì", {"i", 4}},
            {"ō", {"o", 1}}, {"ó", {"o", 2}}, {"ǒ", {"o", 3}}, {"ò", {"o", 4}},
            {"ū", {"u", 1}}, {"ú", {"u", 2}}, {"ǔ", {"u", 3}}, {"ù", {"u", 4}},
            {"ǖ", {"v", 1}}, {"ǘ", {"v", 2}}, {"ǚ", {"v", 3}}, {"ǜ", {"v", 4}},
            {"ü", {"v", 0}}, {"ń", {"n", 2}}, {"ň", {"n", 3}}, {"ǹ", {"n", 4}}, {"ḿ", {"m", 2}},
        },
        29);
    return table;
}

bool isSibilantFront(std::string_view initial) { return initial == "z" || initial == "c" || initial == "s"; }
bool isRetroflex(std::string_view initial) {
    return initial == "zh" || initial == "ch" || initial == "sh" || initial == "r";
}
bool isPalatal(std::string_view initial) { return initial == "j" || initial == "q" || initial == "x"; }

}  // namespace

namespace MandarinPinyinNormalizer {

// Each Character that is a tone-marked letter is replaced by its bare letter; every other
// Character is copied unchanged. For example, "zhōng" gives base "zhong" with tone 1, and "lǜ"
// gives "lv" with tone 4. When several marks appear, the last one sets the tone.
Syllable normalize(std::string_view pinyin) {
    const auto& marks = toneMarks();
    int64_t tone = 5;
    std::string base;
    for (const std::string_view character : platform::text::characters(pinyin)) {
        // Compared as Characters: a decomposed spelling matches the precomposed entry.
        const auto found = character.size() == 1 ? marks.end() : marks.find(platform::text::nfc(character));
        if (found == marks.end()) {
            base += character;
            continue;
        }
        base += found->second.base;
        // Tone 0 (the bare "ü") must not reset a tone set earlier in the syllable.
        if (found->second.tone != 0) tone = found->second.tone;
    }
    return Syllable{std::move(base), tone, false, false};
}

// For example, "Zi4" gives base "zi" with tone 4. "5" alone gives nullopt because nothing precedes
// the digit, and so does "zi" with no digit. The spelling is not checked here; callers such as the
// custom lexicon check it with encode.
std::optional<Syllable> parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    // Taking the last Character rather than the last byte makes a multi-byte final Character fail
    // the single-digit test instead of being split.
    const size_t lastLength = platform::text::suffixLength(pinyin, 1);
    const std::string_view last = pinyin.substr(pinyin.size() - lastLength);
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const int64_t tone = last[0] - '0';
    const std::string_view rest = pinyin.substr(0, pinyin.size() - lastLength);
    if (rest.empty()) return std::nullopt;
    std::string base;
    for (const std::string_view character : platform::text::characters(rest)) {
        if (character == "ü" || character == "Ü") {
            base += 'v';
        } else if (character.size() == 1 && ((character[0] >= 'a' && character[0] <= 'z') ||
                                              (character[0] >= 'A' && character[0] <= 'Z'))) {
            // Setting bit 0x20 lowercases an ASCII letter and leaves a lowercase one unchanged.
            base += static_cast<char>(character[0] | 0x20);
        } else {
            return std::nullopt;
        }
    }
    return Syllable{std::move(base), tone, false, false};
}

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

const std::vector<std::string>& initials() {
    static const auto table = checkedSize(
        std::vector<std::string>{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                 "g", "k", "h", "j", "q", "x", "r", "z", "c", "s"},
        21);
    return table;
}

const std::map<std::string, std::string>& initialMap() {
    static const auto table = checkedSize(
        std::map<std::string, std::string>{
            {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
            {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
            {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
        },
        21);
    return table;
}

const std::map<std::string, std::string>& finalMap() {
    static const auto table = checkedSize(
        std::map<std::string, std::string>{
            {"a", "ㄚ"},    {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
            {"ao", "ㄠ"},   {"ou", "ㄡ"},   {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
            {"er", "ㄦ"},   {"i", "ㄧ"},    {"u", "ㄨ"},    {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
            {"ve", "月"},   {"ia", "压"},   {"ian", "言"},  {"iang", "阳"}, {"iao", "要"},  {"van", "元"},
            {"vn", "云"},   {"in", "阴"},   {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},
            {"ua", "穵"},   {"uai", "外"},  {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},
            {"ueng", "瓮"}, {"uo", "我"},
        },
        38);
    return table;
}

const std::map<std::string, std::string>& standaloneFinalSpelling() {
    static const auto table = checkedSize(
        std::map<std::string, std::string>{
            {"i", "yi"},     {"ia", "ya"},   {"ie", "ye"},     {"iao", "yao"},   {"iou", "you"}, {"ian", "yan"},
            {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},    {"ua", "wa"},
            {"uo", "wo"},    {"uai", "wai"}, {"uei", "wei"},   {"uan", "wan"},   {"uen", "wen"}, {"uang", "wang"},
            {"ueng", "weng"}, {"v", "yu"},   {"ve", "yue"},    {"van", "yuan"},  {"vn", "yun"},
        },
        23);
    return table;
}

const std::map<std::string, std::string>& canonicalFinalForStandalone() {
    static const auto table = [] {
        std::map<std::string, std::string> inverse;
        // Inverts the table. The size check then proves that no two finals share a standalone
        // spelling, since a shared spelling would overwrite an entry and shrink the map.
        for (const auto& [final, spelling] : standaloneFinalSpelling()) inverse[spelling] = final;
        return checkedSize(inverse, 23);
    }();
    return table;
}

const std::map<std::string, std::string>& bopomofoInitialMap() {
    static const auto table = [] {
        std::map<std::string, std::string> inverse;
        // The size check proves each initial has its own zhuyin letter.
        for (const auto& [initial, letter] : initialMap()) inverse[letter] = initial;
        return checkedSize(inverse, 21);
    }();
    return table;
}

const std::map<std::string, std::string>& bopomofoFinalMap() {
    static const auto table = checkedSize(
        std::map<std::string, std::string>{
            {"ㄚ", "a"},    {"ㄛ", "o"},    {"ㄜ", "e"},     {"ㄞ", "ai"},   {"ㄟ", "ei"},    {"ㄠ", "ao"},
            {"ㄡ", "ou"},   {"ㄢ", "an"},   {"ㄣ", "en"},    {"ㄤ", "ang"},  {"ㄥ", "eng"},   {"ㄦ", "er"},
            {"ㄧ", "i"},    {"ㄧㄚ", "ia"}, {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"}, {"ㄧㄢ", "ian"},
            {"ㄧㄣ", "in"}, {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨ", "u"},   {"ㄨㄚ", "ua"},  {"ㄨㄛ", "uo"},
            {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"}, {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"}, {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"},
            {"ㄩ", "v"},    {"ㄩㄝ", "ve"}, {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"},
        },
        35);
    return table;
}

// A space counts as punctuation here, so segmenting and lexicon validation both treat it as an
// allowed output character.
const std::set<std::string, std::less<>>& allowedPunctuation() {
    static const auto table = checkedSize(
        std::set<std::string, std::less<>>{";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")",
                                           "\u201C", "\u201D", " "},
        15);
    return table;
}

std::string sibilantIFix(std::string_view initial, std::string_view final) {
    if (final == "i") {
        if (isSibilantFront(initial)) return "ii";
        if (isRetroflex(initial)) return "iii";
    }
    return std::string(final);
}

// The syllable is first turned into a canonical final: "yu" becomes "v", "wei" becomes "uei". It
// is then split into an initial and a final, and each part is mapped to its symbol. For example,
// "ju" with tone 3 gives initial "j" and final "u", which becomes "v" after a palatal initial.
// That yields the symbols for "j" and "v", then "3". A final missing from finalMap, such as "x" in
// "xx", yields nullopt.
std::optional<std::string> encode(std::string_view syllable, int64_t tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    std::string whole(syllable);
    // A whole-syllable standalone spelling takes priority, so "yi" is read as the final "i" rather
    // than as some initial plus a final.
    if (const auto found = canonicalFinalForStandalone().find(whole); found != canonicalFinalForStandalone().end()) {
        whole = found->second;
    }
    std::string initial;
    // The order of initials() matters. "zh", "ch" and "sh" come before "z", "c" and "s", so
    // "zhong" takes "zh" and not "z". When no initial fits, the initial stays empty and the whole
    // string is the final.
    for (const auto& candidate : initials()) {
        if (whole.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final = sibilantIFix(initial, std::string_view(whole).substr(initial.size()));
    // After j, q or x, a written "u" is really "ü", so "ju" and "quan" map to the "v" finals.
    if (isPalatal(initial) && final.starts_with('u')) final[0] = 'v';
    std::string out;
    if (!initial.empty()) {
        // Restores the full finals that pinyin abbreviates after an initial, for example "gui" to
        // "uei", "lun" to "uen" and "liu" to "iou". Only then can finalMap find them.
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        out += initialMap().at(initial);
    }
    if (!final.empty()) {
        const auto found = finalMap().find(final);
        if (found == finalMap().end()) return std::nullopt;
        out += found->second;
    }
    // The rhotic symbol follows the final and comes before the tone digit. A tone outside 1 to 5
    // adds no digit at all.
    if (erhua) out += finalMap().at("er");
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

// Reverses encode for standard zhuyin. toneDigitForm must give a string ending in a digit from 1
// to 5. The first Character is read as an initial when it is one, and the remainder must be a
// whole entry of bopomofoFinalMap.
std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo) {
    const std::string digitForm = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
    if (digitForm.empty()) return std::nullopt;
    const char last = digitForm.back();
    if (last < '1' || last > '5') return std::nullopt;
    const int64_t tone = last - '0';
    const std::string_view body = std::string_view(digitForm).substr(0, digitForm.size() - 1);
    if (body.empty()) return std::nullopt;
    // Only the first Character can be an initial. When it is not one, the whole body is treated as
    // the final.
    const size_t firstLength = platform::text::prefixLength(body, 1);
    std::string initial;
    std::string_view rest = body;
    if (const auto found = bopomofoInitialMap().find(std::string(body.substr(0, firstLength)));
        found != bopomofoInitialMap().end()) {
        initial = found->second;
        rest = body.substr(firstLength);
    }
    std::string final;
    if (!rest.empty()) {
        const auto found = bopomofoFinalMap().find(std::string(rest));
        if (found == bopomofoFinalMap().end()) return std::nullopt;
        final = found->second;
    } else if (isRetroflex(initial) || isSibilantFront(initial)) {
        final = "i";
    } else {
        return std::nullopt;
    }
    // Returns canonical finals to their pinyin spellings after an initial, the reverse of encode.
    // For example, "iou" becomes "iu" (liu) and "ueng" becomes "ong" (zhong). After j, q or x, "v"
    // is written "u".
    if (!initial.empty()) {
        if (final == "ueng") final = "ong";
        else if (final == "iou") final = "iu";
        else if (final == "uei") final = "ui";
        else if (final == "uen") final = "un";
        if (isPalatal(initial) && final.starts_with('v')) final[0] = 'u';
    } else if (const auto found = standaloneFinalSpelling().find(final); found != standaloneFinalSpelling().end()) {
        final = found->second;
    }
    return MandarinPinyinNormalizer::Syllable{initial + final, tone, false, false};
}

}  // namespace MandarinBopomofoMap

}  // namespace tessaphone
