/*
 * Spells non-negative integers in pinyin. wan_group_to_words reads 1 to 9999 with qian, bai and
 * shi, and adds the ling that marks a skipped place. unsigned_to_words walks the groups jing,
 * zhao, yi and wan from the largest down and reads each group's count with wan_group_to_words.
 */
#include "textnorm/tn/zh/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::zh {

namespace {

struct Group {
    std::uint64_t value;
    std::string_view word;
};
constexpr std::array<Group, 4> GROUPS = {
    {{10000000000000000ULL, "jing"}, {1000000000000ULL, "zhao"}, {100000000ULL, "yi"}, {10000ULL, "wan"}}};

}  // namespace

std::string wan_group_to_words(std::uint32_t n) {
    std::string out;
    if (n == 0 || n > 9999) return out;
    const std::uint32_t q = n / 1000, h = n / 100 % 10, t = n / 10 % 10, u = n % 10;
    if (q != 0) {
        appendWord(out, ZH_DIGITS[q]);
        appendWord(out, "qian");
    }
    if (h != 0) {
        appendWord(out, ZH_DIGITS[h]);
        appendWord(out, "bai");
    } else if (q != 0 && (t != 0 || u != 0)) {
        appendWord(out, "ling");
    }
    if (t != 0) {
        // A leading ten drops its digit word: 15 gives "shi" ZH_DIGITS[5], but 115 keeps
        // ZH_DIGITS[1] before "shi".
        if (!(q == 0 && h == 0 && t == 1)) appendWord(out, ZH_DIGITS[t]);
        appendWord(out, "shi");
    } else if (h != 0 && u != 0) {
        appendWord(out, "ling");
    }
    if (u != 0) appendWord(out, ZH_DIGITS[u]);
    return out;
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    for (const Group& g : GROUPS) {
        if (n < g.value) continue;
        // The count of jing stays below 10^4: 2^64 / 10^16 is 1844.
        appendWord(out, wan_group_to_words(static_cast<std::uint32_t>(n / g.value)));
        appendWord(out, g.word);
        n %= g.value;
    }
    if (n != 0) {
        // A remainder below 1000 after a group gets a ling, so 10005 gives ZH_DIGITS[1] "wan ling"
        // ZH_DIGITS[5].
        if (n <= 999 && !out.empty()) appendWord(out, "ling");
        appendWord(out, wan_group_to_words(static_cast<std::uint32_t>(n)));
    }
    return out;
}

// Zero and the minus sign around the speller of positive values.
const NumberWords NUMBER_WORDS = {"ling", "fu", unsigned_to_words};

}  // namespace wordshaper::tn::zh
