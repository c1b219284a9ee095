// The Hindi, Japanese and Chinese rewriters together: generated and ill-formed inputs through every
// rewriter and reader (the calls of the fuzz target), ill-formed bytes copied through, and the
// decimal scan's bound on long runs of numerals.

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnUnspacedTargets.hpp"
#include "tests/textnorm/EditedInputs.hpp"
#include "textnorm/SpokenToWritten.hpp"
#include "textnorm/itn/hi/Words.hpp"
#include "textnorm/itn/ja/Decimal.hpp"
#include "textnorm/itn/zh/Decimal.hpp"

namespace {

// The chains themselves: the C interface refuses ill-formed UTF-8 before they run.
std::string normalize(const std::string& text, const char* lang) { return wordshaper::normalize_with_lang(text, lang); }

TEST(ItnUnspacedFuzz, GeneratedInputsThroughEveryRewriter) {
    const std::vector<std::string> seeds = {
        "पांच रुपये पचास पैसे", "साढ़े चार बजे", "दो लाख पचास हज़ार तीन सौ दस", "दशमलव", "बटा", "सही",
        "सौ", "अठाहरवीं", "प्लस", "९८७", "मई", "से", "तक", "ईसा पूर्व", "二千二十四年三月十五日",
        "マイナス", "分の", "三点一四", "から", "第", "番目", "時", "三点五万元", "负", "分之", "又",
        "点", "點", "零", "两", "亿", "萬", "年", "公元", "秒钟", "刻", "半", " ", "\t"};
    std::mt19937_64 rng(52);
    int results = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < pieces; ++p) text += seeds[rng() % seeds.size()];
        const int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 3) {
                case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
                case 1: if (!text.empty()) text.erase(at, 1 + rng() % 4); break;
                default: text.insert(at, " "); break;
            }
        }
        results += wordshaper::itn::unspaced::fuzzing::runAll(text);
    }
    results += wordshaper::testing::runOnRandomBytes(
        rng, 300, [](const std::string& bytes) { return wordshaper::itn::unspaced::fuzzing::runAll(bytes); });
    // The Hindi rewriters' quick word splitter cuts every text where the shared one does.
    const std::vector<std::string> spaces = {" ", "\t", "\n", "\u00A0", "\u0085", "\u1680", "\u2003",
                                             "\u2028", "\u202F", "\u205F", "\u3000", "\u200B", "\xE2\x80",
                                             "\xC2", "दो", "a", "\xE3\x80\x81"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int p = static_cast<int>(rng() % 8); p >= 0; --p) text += spaces[rng() % spaces.size()];
        if (rng() % 4 == 0) text.insert(text.empty() ? 0 : rng() % text.size(), 1, static_cast<char>(rng() % 256));
        ASSERT_EQ(wordshaper::itn::hi::hindiWords(text), wordshaper::itn::splitWords(text)) << text;
    }
    EXPECT_GT(results, 0);
}

TEST(ItnUnspacedFuzz, IllFormedBytesAreCopiedThrough) {
    struct Case {
        std::string input;
        const char* lang;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A truncated numeral before the marker is no numeral.
        {"\xE4\xB8三百\xE5元", "zh", "\xE4\xB8" "300\xE5元"},
        {"\xFF三点五元\x80", "zh", "\xFF¥3.5\x80"},
        {"三百\xE4\xBA", "zh", "300\xE4\xBA"},
        {"\x80三分の一\xC0", "ja", "\x80" "1/3\xC0"},
        {"一億\xED\xA0\x80人", "ja", "100,000,000\xED\xA0\x80人"},
        {"दो \xFF सौ", "hi", "२ \xFF १००"},
        {"\xE0\xA5", "hi", "\xE0\xA5"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.input, c.lang), c.expected) << c.input;
}

TEST(ItnUnspacedFaults, DecimalScanIsLinear) {
    // A megabyte of numerals: the point is looked for only at the end of each run, and only the
    // last 64 numerals before it are tried as a start (it took minutes when every numeral looked
    // for a point in the whole rest of the text).
    struct Language {
        std::string (*process)(std::string_view);
        const char* stop;      // a mark that ends a run of numerals
        const char* runPoint;  // the point in the runs of three numerals
    };
    const Language languages[] = {{wordshaper::itn::ja::decimal::process, "。", "点"},
                                  {wordshaper::itn::zh::decimal::process, "，", "點"}};
    std::string numerals;
    for (int i = 0; i < 350'000; ++i)
        numerals += "一";
    for (const Language& l : languages) {
        std::string out = l.process(numerals + "点五");
        EXPECT_TRUE(out == numerals.substr(0, numerals.size() - 3) + "1.5") << out.substr(out.size() - 12);
        out = l.process(numerals + l.stop + "点五");
        EXPECT_TRUE(out == numerals + l.stop + "点五");
        std::string runs;
        for (int i = 0; i < 100'000; ++i)
            runs += std::string("一二三") + l.runPoint + l.stop;
        out = l.process(runs);
        EXPECT_TRUE(out == runs);
    }
}

}  // namespace
