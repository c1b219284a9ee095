/*
 * Applies Mandarin pronunciation adjustments in place to a syllable vector: erhua detection and
 * merging, then tone sandhi. The sandhi runs over the whole sequence or, in the POS variant, is
 * guided by word ranges and part-of-speech tags. Both variants share thirdToneRuns and
 * yiToneBefore, so they change 不, 一 and runs of third tones by the same tone tables. Erhua
 * decisions read two fixed word lists built once on first use.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace tessaphone {

using MandarinPinyinNormalizer::Syllable;

namespace {

// Whole words that always take the erhua suffix; the size check throws logic_error if an entry is
// duplicated or dropped.
const std::set<std::string>& mustErhua() {
    static const auto table = [] {
        std::set<std::string> set{"小院儿", "胡同儿", "范儿", "老汉儿", "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
        if (set.size() != 8) throw std::logic_error("erhua table has a wrong size");
        return set;
    }();
    return table;
}

// Words and endings whose 儿 keeps its own syllable; isSuffix checks the whole text and its last
// two and three characters against this list.
const std::set<std::string>& notErhua() {
    static const auto table = [] {
        std::set<std::string> set{
            "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
            "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
            "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿", "侄儿", "孙儿", "侄孙儿",
            "女儿", "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿"};
        if (set.size() != 44) throw std::logic_error("erhua table has a wrong size");
        return set;
    }();
    return table;
}

// Maps 兒 to 儿 so traditional text matches the simplified tables.
std::string joined(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += *it == "兒" ? "儿" : *it;
    return out;
}

// In every maximal run of two or more tone-3 syllables in [begin, end), all but the last become tone 2.
void thirdToneRuns(std::vector<Syllable>& syllables, size_t begin, size_t end) {
    // For tones 3, 3, 3, 1, 3 the first run becomes 2, 2, 3 and the lone 3 stays.
    size_t i = begin;
    while (i < end) {
        if (syllables[i].tone != 3) {
            ++i;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        for (size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
        i = runEnd;
    }
}

// The 一 rule: the tone `yi` takes before a syllable of tone `next`, if it changes.
std::optional<int64_t> yiToneBefore(int64_t next) {
    // A following tone 1 to 3 gives 4 and tone 4 gives 2; any other value, such as a neutral tone,
    // leaves 一 unchanged.
    if (next >= 1 && next <= 3) return 4;
    if (next == 4) return 2;
    return std::nullopt;
}

}  // namespace

namespace MandarinErhua {

// A lone 儿 is judged together with all preceding characters, and a longer word on its own. For
// example, 女儿 is excluded by the whole-text check, and a lone 儿 after 小院 forms 小院儿, which is
// always erhua. Text matching neither list, whole or by its last two or three characters, counts
// as a suffix.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != "儿" && word.back() != "兒")) return false;
    std::vector<std::string> text;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        text = preceding;
        text.push_back(word.back());
    } else {
        text = word;
    }
    const std::string whole = joined(text.begin(), text.end());
    if (mustErhua().contains(whole)) return true;
    const auto& excluded = notErhua();
    if (excluded.contains(whole)) return false;
    for (size_t n : {size_t{2}, size_t{3}}) {
        if (text.size() >= n && excluded.contains(joined(text.end() - static_cast<std::ptrdiff_t>(n), text.end()))) {
            return false;
        }
    }
    return true;
}

// Walks from the end so that erasing a syllable never shifts one not yet examined. A flagged er
// folds into a preceding non-er syllable, which is marked erhua, and the walk then skips that
// syllable. The i < 2 check stops before the unsigned index would wrap.
void merge(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2) return;
    size_t i = syllables.size() - 1;
    while (i >= 1) {
        const Syllable& current = syllables[i];
        Syllable& previous = syllables[i - 1];
        if (current.base == "er" && current.isErhuaSuffix && !previous.base.empty() && previous.base != "er") {
            previous.erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
}

}  // namespace MandarinErhua

namespace MandarinToneSandhi {

// Each step writes only the earlier syllable, so every decision reads the following tone before it
// changes. Third-tone runs are resolved last over the whole sequence. For example, bu4 shi4 gives
// bu2 shi4.
void apply(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2) return;
    for (size_t current = 1; current < syllables.size(); ++current) {
        Syllable& previous = syllables[current - 1];
        const int64_t tone = syllables[current].tone;
        if (previous.base == "bu" && previous.tone == 4 && tone == 4) {
            previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1) {
            if (const auto changed = yiToneBefore(tone)) previous.tone = *changed;
        }
    }
    thirdToneRuns(syllables, 0, syllables.size());
}

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

void apply(std::vector<Syllable>& syllables, const std::vector<std::pair<size_t, size_t>>& words,
           const std::vector<std::string>& tags) {
    if (syllables.size() < 2) return;
    const size_t count = syllables.size();
    // Ranges are clipped to the syllables, so a range beyond them touches nothing outside.
    std::vector<std::pair<size_t, size_t>> clipped;
    clipped.reserve(words.size());
    for (const auto& [begin, end] : words) {
        const size_t b = std::min(begin, count);
        clipped.emplace_back(b, std::max(b, std::min(end, count)));
    }
    // With overlapping ranges the later word wins; syllables in no word stay empty.
    std::vector<std::optional<size_t>> wordOf(count);
    for (size_t w = 0; w < clipped.size(); ++w) {
        for (size_t k = clipped[w].first; k < clipped[w].second; ++k) wordOf[k] = w;
    }
    for (size_t j = 0; j + 1 < count; ++j) {
        Syllable& current = syllables[j];
        const int64_t next = syllables[j + 1].tone;
        if (current.base == "bu" && current.tone == 4 && next == 4) {
            // When the syllables on both sides of 不 share a base, as in an A-不-A question, 不 keeps
            // tone 4.
            const bool aBuA = j > 0 && syllables[j - 1].base == syllables[j + 1].base;
            if (!aBuA) current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            if (const auto w = wordOf[j]) {
                const auto& [begin, end] = clipped[*w];
                // A one-syllable 一 word tagged m keeps tone 1; a word with no tag at its index
                // does not qualify.
                if (end - begin == 1 && *w < tags.size() && tags[*w] == "m") continue;
            }
            if (const auto changed = yiToneBefore(next)) current.tone = *changed;
        }
    }
    // Third-tone runs are resolved only inside words. A tone-3 word end followed by a tone-3 word
    // start then becomes tone 2, judged on the tones after the in-word pass.
    if (clipped.empty()) return;
    for (const auto& [begin, end] : clipped) thirdToneRuns(syllables, begin, end);
    for (size_t w = 0; w + 1 < clipped.size(); ++w) {
        const auto& first = clipped[w];
        const auto& second = clipped[w + 1];
        // An empty word has no end or start syllable to compare.
        if (first.first == first.second || second.first == second.second) continue;
        if (syllables[first.second - 1].tone == 3 && syllables[second.first].tone == 3) {
            syllables[first.second - 1].tone = 2;
        }
    }
}

}  // namespace MandarinToneSandhiPOS

}  // namespace tessaphone
