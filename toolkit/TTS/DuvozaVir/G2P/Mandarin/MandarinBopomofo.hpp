#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// Mandarin syllables in pinyin: the value the whole Mandarin front end passes around, and its
/// two parsers.
namespace MandarinPinyinNormalizer {

struct Syllable {
    /// Toneless pinyin, "ü" written "v" (zhong, lv, er).
    std::string base;
    /// 1 to 4, 5 for the neutral tone.
    int64_t tone = 5;
    /// Carries the rhotic suffix (set by the erhua merge).
    bool erhua = false;
    /// A separate "er" that may merge into the syllable before it.
    bool isErhuaSuffix = false;
    bool operator==(const Syllable&) const = default;
};

/// Tone-marked pinyin (zhōng) to a syllable: marks are stripped, the last marked vowel sets the
/// tone (5 when none). No case folding, no spelling check.
Syllable normalize(std::string_view pinyin);

/// Tone-digit pinyin (zi4) to a syllable; nullopt unless it is ASCII letters or ü then 1-5.
std::optional<Syllable> parseDigitForm(std::string_view pinyin);

}  // namespace MandarinPinyinNormalizer

/// Conversion between pinyin syllables and the zhuyin-based phoneme notation of the Mandarin voices.
namespace MandarinBopomofoMap {

/// Pinyin initials in the order they are tried as prefixes.
const std::vector<std::string>& initials();
/// Pinyin initial to zhuyin letter (21 entries).
const std::map<std::string, std::string>& initialMap();
/// Canonical final to phoneme symbol (38 entries; compound finals are single ideographs).
const std::map<std::string, std::string>& finalMap();
/// Standalone spelling (yi, wu, yue...) of a canonical final (23 entries), and its inverse.
const std::map<std::string, std::string>& standaloneFinalSpelling();
const std::map<std::string, std::string>& canonicalFinalForStandalone();
/// Zhuyin letter to pinyin initial, and standard zhuyin final to canonical final (35 entries).
const std::map<std::string, std::string>& bopomofoInitialMap();
const std::map<std::string, std::string>& bopomofoFinalMap();
/// The 15 punctuation characters the Mandarin phoneme output may hold.
const std::set<std::string, std::less<>>& allowedPunctuation();

/// "i" becomes "ii" after z, c, s and "iii" after zh, ch, sh, r.
std::string sibilantIFix(std::string_view initial, std::string_view final);

/// The phoneme spelling of a toneless syllable with its tone digit (1-5; others add no digit);
/// nullopt when the syllable has no spelling.
std::optional<std::string> encode(std::string_view syllable, int64_t tone, bool erhua);

/// Standard zhuyin with a tone mark or digit to a syllable; nullopt when it does not read.
std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo);

}  // namespace MandarinBopomofoMap

}  // namespace tessaphone
