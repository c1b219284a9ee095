/*
 * Converts hiragana readings into IPA. kanaTable maps single kana, two-kana digraphs and Japanese
 * punctuation; singleMapping decides what one kana adds given its neighbours, emitting a digraph
 * on its second kana and nothing on its first, and handles iteration marks, small kana, っ, ー and
 * the assimilation of ん. romajiWord drives it over a word's reading, passes all-ASCII words
 * through and maps symbol words per character, while katakanaToHiragana and addDakuten supply the
 * folding and voicing these steps rely on.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseKana.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone::JapaneseCutlet {

namespace {

const std::set<std::string, std::less<>>& sutegana() {
    static const std::set<std::string, std::less<>> set = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

// Empty for a missing neighbour or an unlisted string, so results can be concatenated without
// checks.
std::string entryOf(std::optional<std::string_view> kana) {
    if (!kana) return "";
    const auto found = kanaTable().find(std::string(*kana));
    return found == kanaTable().end() ? "" : found->second;
}

}  // namespace

// Besides kana, full-width punctuation becomes ASCII or curly quotes, the combining voicing marks
// vanish and the middle dot becomes a space; ヷ to ヺ are listed because katakanaToHiragana leaves
// them as katakana.
const std::unordered_map<std::string, std::string>& kanaTable() {
    static const auto table = [] {
        const std::vector<std::pair<const char*, const char*>> entries = {
            // Single kana (88).
            {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
            {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"},
            {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"},
            {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"},
            {"ぞ", "ʣo"}, {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
            {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"},
            {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"},
            {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"},
            {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"}, {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"},
            {"も", "mo"}, {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
            {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
            {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"},
            {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
            // Digraphs (76).
            {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
            {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
            {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
            {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
            {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
            {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
            {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
            {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
            {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
            {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
            {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
            {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
            {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
            // Punctuation and marks (25).
            {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "\u201C"}, {"」", "\u201D"}, {"『", "\u201C"},
            {"』", "\u201D"}, {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"},
            {"【", "["}, {"】", "]"}, {"，", ","}, {"～", "\u2014"}, {"〜", "\u2014"}, {"\u2014", "\u2014"},
            {"«", "\u201C"}, {"»", "\u201D"}, {"\u30FB", " "}, {"\u3099", ""}, {"\u309A", ""},
        };
        std::unordered_map<std::string, std::string> map;
        for (const auto& [kana, phonemes] : entries) map.emplace(kana, phonemes);
        // emplace ignores a repeated key, so the count of 189 (88 + 76 + 25) fails on any
        // duplicate and throws logic_error on first use.
        if (map.size() != 189) throw std::logic_error("kana table has a wrong size");
        return map;
    }();
    return table;
}

std::string katakanaToHiragana(std::string_view text) {
    std::u32string scalars = platform::text::scalars(text);
    for (auto& c : scalars) {
        // ァ (U+30A1) through ヶ (U+30F6) shift down by 0x60 onto hiragana, so ァ becomes ぁ (U+3041);
        // ー and ヷ to ヺ lie above the range and pass through.
        if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
    }
    return platform::text::fromScalars(scalars);
}

std::optional<std::string> addDakuten(std::string_view character) {
    static const std::unordered_map<std::string, std::string> pairs = [] {
        const auto plain = platform::text::characterStrings("かきくけこさしすせそたちつてとはひふへほ");
        const auto voiced = platform::text::characterStrings("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
        std::unordered_map<std::string, std::string> map;
        for (size_t i = 0; i < plain.size(); ++i) map.emplace(plain[i], voiced[i]);
        // The plain kana are paired by position with their voiced forms; the check throws unless
        // exactly 20 distinct pairs result.
        if (map.size() != 20) throw std::logic_error("voicing table has a wrong size");
        return map;
    }();
    const auto found = pairs.find(std::string(character));
    if (found == pairs.end()) return std::nullopt;
    return found->second;
}

std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next) {
    const auto& table = kanaTable();
    // ゝ repeats the previous kana's sound and ゞ its voiced form, each giving nothing without one;
    // 〃 and 々 give nothing.
    if (current == "ゝ" || current == "ヽ") return entryOf(previous);
    if (current == "ゞ" || current == "ヾ") {
        if (!previous) return "";
        const auto voiced = addDakuten(*previous);
        return voiced ? entryOf(std::string_view(*voiced)) : "";
    }
    if (current == "〃" || current == "々") return "";
    // The second kana of a digraph carries its whole sound, so ゃ in "きゃ" yields "kʲa"; this check
    // precedes the small-kana rule below, which would otherwise silence it.
    if (previous) {
        if (const auto found = table.find(std::string(*previous) + std::string(current)); found != table.end()) {
            return found->second;
        }
    }
    // The first kana of a digraph is silent. Before a small kana forming no digraph, the kana
    // drops its last character and adds the small kana's sound: "すぃ" gives "s" + "i" = "si", and ぃ
    // then adds nothing.
    if (next) {
        if (table.contains(std::string(current) + std::string(*next))) return "";
        if (sutegana().contains(*next)) {
            if (current == "っ") return "";
            const std::string own = entryOf(current);
            return platform::text::dropLast(own) + entryOf(next);
        }
    }
    if (sutegana().contains(current)) return "";
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    // ん assimilates to the first sound of the next kana: "m" before m, p, b as in さんぽ, "ŋ" before
    // k, ɡ, "ɲ" before ɲ, ʨ, ʥ, "n" before n, t, d, ɾ, z, and "ɴ" elsewhere and at the word's end.
    if (current == "ん") {
        const std::string following = entryOf(next);
        if (following.empty()) return "ɴ";
        const std::string first = platform::text::prefix(following, 1);
        if (first == "m" || first == "p" || first == "b") return "m";
        if (first == "k" || first == "ɡ") return "ŋ";
        if (following.starts_with("ɲ") || following.starts_with("ʨ") || following.starts_with("ʥ")) return "ɲ";
        if (first == "n" || first == "t" || first == "d" || first == "ɾ" || first == "z") return "n";
        return "ɴ";
    }
    return entryOf(current);
}

std::string romajiWord(const Word& word) {
    const auto surface = platform::text::characters(word.surface);
    // Every grapheme must be one ASCII byte, a CR LF pair counting as one, for the surface to come
    // back as written.
    const bool ascii = std::all_of(surface.begin(), surface.end(), [](std::string_view character) {
        return character == "\r\n" || (character.size() == 1 && static_cast<uint8_t>(character[0]) < 0x80);
    });
    if (ascii) return word.surface;
    std::string out;
    // Category 3 maps the surface per character, keeping characters the table lacks; categories
    // other than 3 and 6 give nothing.
    if (word.charType == 3) {
        for (const auto character : surface) {
            const auto found = kanaTable().find(std::string(character));
            out += found == kanaTable().end() ? std::string(character) : found->second;
        }
        return out;
    }
    if (word.charType != 6) return "";
    const auto kana = platform::text::characters(word.hira);
    // Each kana is mapped with its neighbours, which the digraph, small-kana and ん rules need; an
    // empty reading gives an empty string.
    for (size_t i = 0; i < kana.size(); ++i) {
        const std::optional<std::string_view> previous = i > 0 ? std::optional(kana[i - 1]) : std::nullopt;
        const std::optional<std::string_view> next = i + 1 < kana.size() ? std::optional(kana[i + 1]) : std::nullopt;
        out += singleMapping(previous, kana[i], next);
    }
    return out;
}

}  // namespace tessaphone::JapaneseCutlet
