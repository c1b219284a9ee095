/*
 * Converts an American Misaki phoneme string to its British form in three passes over its
 * characters: one-to-one substitutions, then non-rhotic handling of "ɹ", then vowel quality. An
 * "ɹ" survives only before a vowel, skipping stress marks, or at the very start; otherwise the
 * preceding vowel decides its fate, so "fɔɹ" becomes "fɔː" and "kɑɹ" becomes "kɑː".
 */
#include "toolkit/TTS/DuvozaVir/G2P/English/MisakiBritishFallback.hpp"

#include <set>
#include <vector>

#include "platform/text/Graphemes.hpp"

namespace tessaphone::MisakiBritishFallback {

namespace {

// A character in this set after an "ɹ" keeps that "ɹ"; the transparent comparator lets string_view
// characters be looked up without building strings.
const std::set<std::string, std::less<>>& vowels() {
    static const std::set<std::string, std::less<>> set = {"A", "I", "O", "Q", "W", "Y", "a", "æ", "e", "i", "o", "u",
                                                          "ɑ", "ɒ", "ɔ", "ə", "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};
    return set;
}

bool isStressMark(std::string_view c) { return c == "ˈ" || c == "ˌ"; }

std::string_view substitute(std::string_view c) {
    if (c == "O") return "Q";
    if (c == "ᵻ") return "ɪ";
    if (c == "ɾ" || c == "T" || c == "ʔ") return "t";
    return c;
}

}  // namespace

std::string fromAmerican(std::string_view phonemes) {
    std::vector<std::string_view> chars;
    for (const auto c : platform::text::characters(phonemes)) chars.push_back(substitute(c));

    std::vector<std::string_view> out;
    out.reserve(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != "ɹ") {
            out.push_back(chars[i]);
            continue;
        }
        size_t next = i + 1;
        while (next < chars.size() && isStressMark(chars[next])) ++next;
        if (next < chars.size() && vowels().count(chars[next]) != 0) {
            out.push_back("ɹ");
            continue;
        }
        if (out.empty()) {
            out.push_back("ɹ");
            continue;
        }
        const auto last = out.back();
        // A long vowel absorbs the "ɹ" as a length mark, ɪ ʊ I W take "ə" in its place, and after
        // "ə" the "ɹ" is simply dropped.
        if (last == "ɜ" || last == "ɑ" || last == "ɔ" || last == "ɛ") out.push_back("ː");
        else if (last == "ɪ" || last == "ʊ" || last == "I" || last == "W") out.push_back("ə");
        else if (last == "ə") continue;
        else out.push_back("ɹ");
    }

    std::string result;
    result.reserve(phonemes.size() + 8);
    // Runs after the ɹ pass so an "ɑ" lengthened there stays "ɑ": "hɑt" gives "hɒt" but "kɑː" is
    // kept.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == "æ") result += "a";
        else if (out[i] == "ɑ" && !(i + 1 < out.size() && out[i + 1] == "ː")) result += "ɒ";
        else result += out[i];
    }
    return result;
}

}  // namespace tessaphone::MisakiBritishFallback
