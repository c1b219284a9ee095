/*
 * Prepares Japanese text for reading and spells digit runs out in hiragana. normalize folds a wave
 * dash or tilde before a digit into から, enlarges the small extension katakana and applies NFKC. It
 * then passes each run of ASCII digits to JapaneseNumberReader::hiragana, which drops commas and
 * leading zeros and dispatches on length to the two-, three- and four-digit readers, adding まん or
 * おく between groups. The readers join pieces with spaces, which hiragana removes at the end.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTextNormalizer.hpp"

#include <map>
#include <stdexcept>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

bool isDecimalScalar(char32_t c) { return platform::text::scalar::numericType(c) == platform::text::NumericType::decimal; }

}  // namespace

namespace JapaneseCutlet {

bool isDecimalDigit(std::string_view character) {
    const auto scalars = platform::text::scalars(character);
    // Exactly one scalar is required, so a digit followed by a combining mark does not count.
    return scalars.size() == 1 && isDecimalScalar(scalars[0]);
}

std::string foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = platform::text::scalars(text);
    std::string out;
    std::u32string pending;
    // Half-width runs are normalized as a whole, so a half-width voicing mark composes with the
    // kana before it instead of standing alone.
    const auto flush = [&] {
        if (pending.empty()) return;
        out += platform::text::nfkc(platform::text::fromScalars(pending));
        pending.clear();
    };
    for (size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending += c;
        } else if (c == 0xFF5E && i + 1 < scalars.size() && isDecimalScalar(scalars[i + 1])) {
            flush();
            platform::text::appendUtf8(out, 0x301C);
        } else {
            flush();
            platform::text::appendUtf8(out, c);
        }
    }
    flush();
    return out;
}

std::string normalize(std::string_view text) {
    // Built once. The size check fails unless the two strings split into 16 distinct, paired
    // characters.
    static const std::map<std::string, std::string, std::less<>> extensions = [] {
        const auto small = platform::text::characterStrings("ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ");
        const auto full = platform::text::characterStrings("クシストヌハヒフヘホムラリルレロ");
        std::map<std::string, std::string, std::less<>> map;
        for (size_t i = 0; i < small.size(); ++i) map.emplace(small[i], full[i]);
        if (map.size() != 16) throw std::logic_error("katakana extension table has a wrong size");
        return map;
    }();
    const auto characters = platform::text::characters(text);
    std::string folded;
    for (size_t i = 0; i < characters.size(); ++i) {
        const auto character = characters[i];
        // The digit test runs before NFKC and accepts any decimal digit, so a full-width digit
        // after the dash also turns it into から.
        if ((character == "\u301C" || character == "\uFF5E") && i + 1 < characters.size() &&
            isDecimalDigit(characters[i + 1])) {
            folded += "から";
        } else if (const auto found = extensions.find(character); found != extensions.end()) {
            folded += found->second;
        } else {
            folded += character;
        }
    }
    // NFKC comes after the folds, and it turns full-width digits into ASCII ones before the digit
    // scan below.
    const std::string composed = platform::text::nfkc(folded);
    std::string out;
    std::string digits;
    const auto flush = [&] {
        if (digits.empty()) return;
        // A leading space separates the reading from the text before it, so "x12" becomes "x
        // じゅうに".
        out += " " + JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const auto character : platform::text::characters(composed)) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            digits += character;
        } else {
            flush();
            out += character;
        }
    }
    flush();
    return out;
}

}  // namespace JapaneseCutlet

namespace JapaneseNumberReader {

namespace {

using Digits = std::string;  // ASCII digits, one byte each

const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> map = [] {
        // Holds single digits, powers of ten and the forms with sound changes; "01000" is the
        // thousand used inside a larger number. The count check fails if a key is duplicated.
        std::map<std::string, std::string> entries = {
            {".", "てん"},          {"0", "ゼロ"},       {"1", "いち"},         {"2", "に"},
            {"3", "さん"},          {"4", "よん"},       {"5", "ご"},           {"6", "ろく"},
            {"7", "なな"},          {"8", "はち"},       {"9", "きゅう"},       {"10", "じゅう"},
            {"100", "ひゃく"},      {"1000", "せん"},    {"10000", "まん"},     {"100000000", "おく"},
            {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
            {"8000", "はっせん"},  {"01000", "いっせん"},
        };
        if (entries.size() != 22) throw std::logic_error("number table has a wrong size");
        return entries;
    }();
    return map;
}

std::string reading(std::string_view key) {
    const auto found = table().find(std::string(key));
    // A missing key reads as empty.
    return found == table().end() ? "" : found->second;
}

// Takes exactly two digits: "05" gives ご, "10" じゅう, "15" じゅう ご, "40" よん じゅう and "47" よん じゅう なな.
std::string two(std::string_view d) {
    if (d[0] == '0') return reading(d.substr(1, 1));
    if (d == "10") return reading("10");
    if (d[0] == '1') return "じゅう " + reading(d.substr(1, 1));
    if (d[1] == '0') return reading(d.substr(0, 1)) + " じゅう";
    return reading(d.substr(0, 1)) + " じゅう " + reading(d.substr(1, 1));
}

// Takes three digits with a non-zero first; hundreds of 1, 3, 6 and 8 have their own forms. "305"
// gives さんびゃく ご and "420" よん ひゃく に じゅう.
std::string three(std::string_view d) {
    std::string out;
    switch (d[0]) {
        case '1': out = reading("100"); break;
        case '3': out = reading("300"); break;
        case '6': out = reading("600"); break;
        case '8': out = reading("800"); break;
        default: out = reading(d.substr(0, 1)) + " ひゃく";
    }
    if (d[1] == '0' && d[2] == '0') return out;
    if (d[1] == '0') return out + " " + reading(d.substr(2, 1));
    return out + " " + two(d.substr(1, 2));
}

// Takes four digits. Leading zeros hand off to the shorter readers, and "0000" is empty.
// standalone chooses せん or いっせん for a leading 1, so "1005" gives せん ご alone but いっせん ご inside a
// larger number.
std::string four(std::string_view d, bool standalone) {
    if (d == "0000") return "";
    std::string_view rest = d;
    while (!rest.empty() && rest.front() == '0') rest.remove_prefix(1);
    // When no zero was stripped, rest equals d, so the code below indexes d directly.
    if (rest.size() == 3) return three(rest);
    if (rest.size() == 2) return two(rest);
    if (rest.size() == 1) return reading(rest);
    if (rest.empty()) return "";
    std::string out;
    switch (d[0]) {
        case '1': out = reading(standalone ? "1000" : "01000"); break;
        case '3': out = reading("3000"); break;
        case '8': out = reading("8000"); break;
        default: out = reading(d.substr(0, 1)) + " せん";
    }
    if (d.substr(1) == "000") return out;
    if (d[1] == '0') return out + " " + two(d.substr(2, 2));
    return out + " " + three(d.substr(1, 3));
}

// Handles five to nine digits. The last four are read as a unit and the rest as a count of まん;
// with nine digits, the first becomes おく and the next four a count of まん. "123456789" gives いち おく
// に せん さんびゃく よん じゅう ご まん ろく せん なな ひゃく はち じゅう きゅう.
std::string longNumber(std::string_view d) {
    const std::string_view lead = d.substr(0, d.size() - 4);
    const std::string_view last = d.substr(d.size() - 4);
    std::string out;
    switch (lead.size()) {
        case 1: out = reading(lead) + " まん"; break;
        case 2: out = two(lead) + " まん"; break;
        case 3: out = three(lead) + " まん"; break;
        case 4: out = four(lead, false) + " まん"; break;
        default: {
            const std::string_view lower = lead.substr(1);
            out = reading(lead.substr(0, 1)) + " おく " + four(lower, false);
            // When the four digits below おく are all zero, no まん is spoken, so "100000000" reads いち
            // おく.
            if (lower != "0000") out += " まん";
        }
    }
    // A zero last group adds only spaces, which hiragana strips.
    return out + " " + four(last, false);
}

std::string convert(std::string_view d) {
    switch (d.size()) {
        case 1: return reading(d);
        case 2: return two(d);
        case 3: return three(d);
        case 4: return four(d, true);
        default: return longNumber(d);
    }
}

}  // namespace

std::string hiragana(std::string_view digits) {
    std::string kept;
    for (const char c : digits) {
        if (c != ',') kept += c;
    }
    if (kept.empty()) return "";
    // Above nine digits each character is read on its own, with nothing between the readings.
    if (kept.size() > 9) {
        std::string out;
        for (const char c : kept) out += reading(std::string_view(&c, 1));
        return out;
    }
    std::string_view rest = kept;
    while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
    std::string out;
    // The readers' spaces are removed here, so "47" yields よんじゅうなな.
    for (const char c : convert(rest)) {
        if (c != ' ') out += c;
    }
    return out;
}

}  // namespace JapaneseNumberReader

}  // namespace tessaphone
