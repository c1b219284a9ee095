#include <gtest/gtest.h>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Unicode.hpp"
#include "textnorm/itn/Common.hpp"

namespace {

using namespace wordshaper::itn;

TEST(ItnCommon, CursorReadsEachIllFormedByteAsOneCharacter) {
    // "a", "é", a stray continuation byte, a truncated 3-byte lead, "z".
    const std::string text = "a\xC3\xA9\x80\xE2\x82z";
    Utf8Cursor cursor(text);
    std::vector<std::size_t> lengths;
    std::vector<bool> good;
    while (!cursor.atEnd()) {
        const auto c = cursor.next();
        lengths.push_back(c.length);
        good.push_back(c.wellFormed);
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 1, 1, 1, 1}));
    EXPECT_EQ(good, (std::vector<bool>{true, true, false, false, false, true}));
    EXPECT_EQ(Utf8Cursor(text, 100).peek().length, 0u);
}

TEST(ItnCommon, LoweredSpanMapsBoundariesBackToTypedText) {
    struct Case {
        std::string span, lowered;
        std::size_t loweredAt, typedAt;
    };
    const std::vector<Case> cases = {
        {"  Hello World ", "hello world", 6, 6},
        // "İ" (2 bytes) lowers to "i̇" (3 bytes); "ẞ" (3) to "ß" (2); the Kelvin sign (3) to "k".
        {"\xC4\xB0x@b", "i\xCC\x87x@b", 4, 3},
        {"\xE1\xBA\x9E@b", "\xC3\x9F@b", 2, 3},
        {"\xE2\x84\xAA@b", "k@b", 1, 3},
        // An ill-formed byte is copied through and keeps its place.
        {"\xFF" "A", "\xFF" "a", 1, 1},
    };
    for (const auto& c : cases) {
        const LoweredSpan span = lowerSpan(c.span);
        EXPECT_EQ(span.lowered, c.lowered) << c.span;
        EXPECT_EQ(span.typedOffset(c.loweredAt), c.typedAt) << c.span;
        EXPECT_EQ(span.typedOffset(span.lowered.size()), span.typed.size()) << c.span;
    }
    const LoweredSpan kelvin = lowerSpan("\xE2\x84\xAA@Mail");
    EXPECT_EQ(kelvin.typedSlice(2, kelvin.lowered.size()), "Mail");
}

TEST(ItnCommon, WordsSplitOnUnicodeWhiteSpace) {
    EXPECT_EQ(splitWords(" one\xC2\xA0two\t three\xE3\x80\x80"),
              (std::vector<std::string_view>{"one", "two", "three"}));
    EXPECT_TRUE(splitWords(" \n ").empty());
    EXPECT_EQ(joinWords({"a", "b", "c"}, 1), "b c");
}

TEST(ItnCommon, CheckedArithmeticAndNarrowingRefuseOverflow) {
    const __int128 max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
    EXPECT_FALSE(checkedAdd(max, 1));
    EXPECT_FALSE(checkedMul(max / 2 + 1, 2));
    EXPECT_EQ(*checkedMul(1000, 1000), 1000000);
    EXPECT_EQ(*narrow64(INT64_MAX), INT64_MAX);
    EXPECT_FALSE(narrow64(static_cast<__int128>(INT64_MAX) + 1));
    EXPECT_FALSE(narrow64(static_cast<__int128>(1) << 64));  // low bits would be 0
    EXPECT_EQ(writeDigits(*parseDigits("170141183460469231731687303715884105727")),
              "170141183460469231731687303715884105727");
    EXPECT_FALSE(parseDigits("170141183460469231731687303715884105728"));
    EXPECT_FALSE(parseDigits("12a"));
}

TEST(ItnCommon, DigitWriters) {
    const __int128 min = -static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1) - 1;
    EXPECT_EQ(writeDigits(0), "0");
    EXPECT_EQ(writeDigits(-21), "-21");
    EXPECT_EQ(writeDigits(min), "-170141183460469231731687303715884105728");
    EXPECT_EQ(writeDigitsGrouped(999), "999");
    EXPECT_EQ(writeDigitsGrouped(1200), "1 200");
    EXPECT_EQ(writeDigitsGrouped(-12345678), "-12 345 678");
}

TEST(ItnCommon, FirstAndLastWordsWithoutAllocating) {
    struct Case {
        std::string text;
        bool known;
        std::string first, last;
    };
    const std::vector<Case> cases = {
        {"  Twenty five DOLLARS ", true, "twenty", "dollars"},
        {"\xC2\xA0one\xC2\xA0", true, "one", ""},  // non-ASCII space: last word unknown below
        {"one", true, "one", "one"},
        {"", true, "", ""},
        {"supercalifragilisticexpialidocious x", true, "", "x"},  // too long: no table word
    };
    for (const auto& c : cases) {
        FirstWord first, last;
        readFirstWord(c.text, first);
        EXPECT_TRUE(first.known) << c.text;
        EXPECT_EQ(first.lowered, c.first) << c.text;
        readLastWord(c.text, last);
        if (c.text.find('\xC2') == std::string::npos) EXPECT_EQ(last.lowered, c.last) << c.text;
        else EXPECT_FALSE(last.known) << c.text;
    }
    FirstWord unknown;
    readFirstWord("\xE2\x84\xAAg five", unknown);  // the Kelvin sign lowers to "k"
    EXPECT_FALSE(unknown.known);
}

TEST(ItnCommon, MarkerPrefilter) {
    struct Case {
        std::string text, marker;
        bool may;
    };
    const std::vector<Case> cases = {
        {"Five DOLLARS", "dollar", true},
        {"five pounds", "dollar", false},
        // Accented letters lower-case to non-ASCII bytes: they neither make nor hide an ASCII marker.
        {"five \xC3\xA9", "dollar", false},
        {"F\xC3\x9CNF EURO", "euro", true},
        {"f\xC3\xBCnf pfund", "euro", false},
        // U+0130 lowers to "i" and a combining dot, the Kelvin sign to "k": the answer stays open.
        {"\xC4\xB0n", "in", true},
        {"\xE2\x84\xAAm", "km", true},
        // A marker with non-ASCII bytes: its longest ASCII run must be there; never in ASCII text.
        {"z\xC3\x89ro", "z\xC3\xA9ro", true},
        {"Xaver \xC3\xA9", "z\xC3\xA9ro", false},
        {"zero", "z\xC3\xA9ro", false},
        // The run must sit against non-ASCII bytes where the marker has them.
        {"vierzig \xC3\xA4", "m\xC3\xA4rz", false},
        {"M\xC3\x84RZ", "m\xC3\xA4rz", true},
        {"\xC3\xA4 se\xC3\xB1or", "se\xC3\xB1or", true},
        {"\xC3\xA4 por", "se\xC3\xB1or", false},
        {"f\xC3\xBCnf", "\xE2\x82\xAC", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayContain(c.text, c.marker), c.may) << c.text << " / " << c.marker;
        EXPECT_EQ(mayContainAny(c.text, {"qqq", c.marker}), c.may) << c.text << " / " << c.marker;
    }
    EXPECT_FALSE(mayContainAny("five pounds", {}));
}

TEST(ItnCommon, MarkerPrefilterAgreesWithLowerCasingForEveryCharacter) {
    // Around every scalar, an ASCII marker is reported exactly when the lower-cased text holds
    // it, except around the two characters that lower-case to ASCII letters, where it is always
    // reported.
    std::size_t wrong = 0;
    std::string firstWrong;
    for (char32_t scalar = 0x80; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
        std::string text = "Ab";
        platform::text::appendUtf8(text, scalar);
        text += "Cd";
        const std::string lowered = platform::text::lowercased(text);
        const bool open = scalar == 0x130 || scalar == 0x212A;
        for (const std::string_view marker : {"ab", "cd", "bc", "bk", "bi", "bic"}) {
            const bool holds = lowered.find(marker) != std::string::npos;
            if (mayContain(text, marker) != (holds || open) || mayContainAny(text, {"qqq", marker}) != (holds || open)) {
                if (wrong++ == 0) firstWrong = text + " / " + std::string(marker);
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "first: " << firstWrong;
}

}  // namespace

namespace {

TEST(ItnCommon, SentenceIndexAnswersAsThePlainSearchForEverySpan) {
    // Every view of an indexed sentence gets from the index the answer the plain search gives for
    // a copy of the same bytes: marker sets with ASCII and non-ASCII markers, single markers.
    using wordshaper::MarkerSet;
    using wordshaper::SentenceIndex;
    const MarkerSet sets[] = {
        {"euro", "dollar", " de "},
        {"z\xC3\xA9ro", "heure"},
        {"\xE2\x82\xAC", "cent"},
        {"m\xC3\xA4rz", "drei\xC3\x9Figer", "se\xC3\xB1or"},
        {"ab", ""},
        {},
    };
    const std::string sentences[] = {
        "Vingt EUROS de plus", "z\xC3\x89ro heure et \xE2\x82\xAC", "cinq dollars \xC4\xB0stanbul de",
        "\xE2\x84\xAA cent abc", "plain ascii text with cents and de facto", "",
        "vierzig M\xC3\x84RZ drei\xC3\x9Figer se\xC3\xB1or por \xC3\xA4rz",
    };
    for (const std::string& sentence : sentences) {
        const SentenceIndex index(sentence);
        const std::string_view whole = sentence;
        for (std::size_t begin = 0; begin <= whole.size(); ++begin)
            for (std::size_t end = begin; end <= whole.size(); ++end) {
                const std::string_view view = whole.substr(begin, end - begin);
                const std::string copy(view);
                for (const MarkerSet& set : sets)
                    EXPECT_EQ(set.mayAppearIn(view), mayContainAny(copy, set.markers()))
                        << sentence << " [" << begin << ", " << end << ")";
                for (const std::string_view marker : {"de", "z\xC3\xA9ro", "\xE2\x82\xAC", "m\xC3\xA4rz"})
                    EXPECT_EQ(mayContain(view, marker), mayContain(copy, marker))
                        << sentence << " [" << begin << ", " << end << ") " << marker;
            }
    }
}


// The [begin, end) of every view of a text, the empty ones included.
std::vector<std::pair<std::size_t, std::size_t>> viewsOf(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> views;
    for (std::size_t end = 0; end <= text.size(); ++end)
        for (std::size_t begin = 0; begin <= end; ++begin) views.emplace_back(begin, end);
    return views;
}

// Every view of an indexed sentence reads its first and last word, its words and its length from
// the index as a copy of the same bytes reads them: ASCII and non-ASCII words, a word longer than
// the reader's buffer, tabs and line breaks, a leading space, and a sentence with a non-ASCII
// space (read plainly).
TEST(ItnCommon, SentenceIndexReadsWordsAsTheirCopies) {
    using wordshaper::SentenceIndex;
    const auto sameWord = [](const FirstWord& a, const FirstWord& b) {
        return a.known == b.known && a.lowered == b.lowered;
    };
    // Tests of one word whose answers are kept per place while a sentence is searched.
    static const WordGate shortWord{[](const FirstWord& w) { return !w.known || w.lowered.size() <= 3; }};
    static const WordTest noDigit{[](std::string_view word) {
        return word.find_first_of("0123456789") == std::string_view::npos;
    }};
    const std::string sentences[] = {
        "Twenty FIVE dollars, and \xC3\x9C" "ber drei\xC3\x9Fig",
        " a b\tc\nd  e ",
        "averyveryverylongwordthatpassesthebuffer x7 y",
        "x \xC2\xA0y z",  // a no-break space: words are read plainly
        "\xC4\xB0stanbul K\xE2\x84\xAAlvin 12 ab",
        "",
    };
    for (const std::string& sentence : sentences) {
        const SentenceIndex index(sentence);
        for (const auto& [begin, end] : viewsOf(sentence)) {
            const std::string_view view = std::string_view(sentence).substr(begin, end - begin);
            const std::string copy(view);
            FirstWord a, b;
            readFirstWord(view, a);
            readFirstWord(copy, b);
            EXPECT_TRUE(sameWord(a, b)) << sentence << " [" << begin << ", " << end << ") first";
            readLastWord(view, a);
            readLastWord(copy, b);
            EXPECT_TRUE(sameWord(a, b)) << sentence << " [" << begin << ", " << end << ") last";
            EXPECT_EQ(shortWord.first(view), shortWord.first(copy)) << sentence << " [" << begin << ", " << end << ")";
            EXPECT_EQ(shortWord.last(view), shortWord.last(copy)) << sentence << " [" << begin << ", " << end << ")";
            // Outside a search `every` leaves the reading to the tagger; inside it is exact.
            bool everyShort = true;
            everyWord(copy, [&](std::string_view word) {
                FirstWord w;
                readFirstWord(word, w);
                everyShort = everyShort && (!w.known || w.lowered.size() <= 3);
                return true;
            });
            if (index.readsWords()) {
                EXPECT_EQ(shortWord.every(view), everyShort) << sentence << " [" << begin << ", " << end << ")";
                EXPECT_EQ(index.wordsIn(view), wordshaper::countWords(copy)) << sentence << " [" << begin << ", " << end << ")";
            }
            EXPECT_EQ(noDigit.every(view), noDigit.every(copy)) << sentence << " [" << begin << ", " << end << ")";
        }
    }
}

// The answers kept for a search are a cache: a sentence with far more word places than it holds
// still gets every answer right, asked in any order and again.
TEST(ItnCommon, KeptWordAnswersStayRightInALongSentence) {
    using wordshaper::SentenceIndex;
    static const WordTest even{[](std::string_view word) { return !word.empty() && (word.back() - '0') % 2 == 0; }};
    std::string sentence;
    std::vector<std::pair<std::size_t, std::size_t>> places;
    for (int i = 0; i < 6000; ++i) {
        if (!sentence.empty()) sentence += ' ';
        const std::string word = "w" + std::to_string(i * 7919 % 10007);
        places.emplace_back(sentence.size(), word.size());
        sentence += word;
    }
    const SentenceIndex index(sentence);
    const std::string_view whole = sentence;
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < places.size(); k += (round == 0 ? 1 : 7)) {
            const auto [at, length] = places[k];
            const std::string_view word = whole.substr(at, length);
            EXPECT_EQ(even(word), (word.back() - '0') % 2 == 0) << word;
            // Spans from this word to a later one: every word even, read plainly from a copy.
            const std::size_t to = std::min(places.size() - 1, k + 5);
            const std::string_view span = whole.substr(at, places[to].first + places[to].second - at);
            EXPECT_EQ(even.every(span), even.every(std::string(span))) << span;
        }
}

}  // namespace
