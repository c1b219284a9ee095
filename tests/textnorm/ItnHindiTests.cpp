// The Hindi spoken-to-written rewriters: one table of cases per rewriter, the faults they must not
// have, a reference speller (Indian grouping up to अरब) that the reader and the cardinal rewriter
// must read back, and whole sentences through the C interface.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/hi/Address.hpp"
#include "textnorm/itn/hi/Cardinal.hpp"
#include "textnorm/itn/hi/Date.hpp"
#include "textnorm/itn/hi/Decimal.hpp"
#include "textnorm/itn/hi/Fraction.hpp"
#include "textnorm/itn/hi/Measure.hpp"
#include "textnorm/itn/hi/Money.hpp"
#include "textnorm/itn/hi/Ordinal.hpp"
#include "textnorm/itn/hi/Telephone.hpp"
#include "textnorm/itn/hi/Time.hpp"
#include "textnorm/itn/hi/Whitelist.hpp"
#include "textnorm/itn/hi/Word.hpp"

namespace {

namespace card = wordshaper::itn::hi::cardinal;
using wordshaper::itn::splitWords;

struct Case {
    std::string input;
    std::string expected;
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(f(c.input), c.expected) << "input: " << c.input;
}

std::string normalize(const std::string& text) {
    char* out = vesk_normalize_sentence_lang(text.c_str(), "hi");
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

std::optional<std::int64_t> read(std::string_view text) {
    const auto words = splitWords(text);
    return card::words_to_number(words);
}

std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }

// ---------------------------------------------------------------------------------------------
// Reference speller, from the number word table: every spoken form of 0..99.

const std::array<std::vector<std::string_view>, 100> HI_WORDS = {{
    {"शून्य", "शुन्य"}, {"एक"}, {"दो"}, {"तीन"}, {"चार"}, {"पाँच", "पांच", "पांचो"},
    {"छह", "छः", "छे"}, {"सात"}, {"आठ"}, {"नौ"}, {"दस"}, {"ग्यारह"}, {"बारह"}, {"तेरह"}, {"चौदह"},
    {"पंदरह", "पंडरह", "पंद्रह", "पन्द्रह"}, {"सोलह"}, {"सत्रह"}, {"अठारह", "अठाहर", "अठाहरवीं"},
    {"उन्नीस"}, {"बीस"}, {"इक्कीस"}, {"बाईस"}, {"तेईस"}, {"चौबीस"}, {"पच्चीस"}, {"छब्बीस"},
    {"सत्ताईस"}, {"अट्ठाईस"}, {"उनतीस"}, {"तीस"}, {"इकतीस", "इकत्तीस"}, {"बत्तीस"}, {"तैंतीस"},
    {"चौंतीस"}, {"पैंतीस", "पैंतिस"}, {"छतीस", "छत्तीस"}, {"सैंतीस"}, {"अड़तीस"}, {"उनतालीस"},
    {"चालीस"}, {"इकतालीस"}, {"बयालीस"}, {"तैंतालीस"}, {"चौवालीस"}, {"पैंतालीस", "पैंतालिस"},
    {"छियालीस"}, {"सैंतालीस"}, {"अड़तालीस"}, {"उनचास"}, {"पचास"}, {"इक्यावन"}, {"बावन"},
    {"तिरपन", "तिरेपन"}, {"चौवन", "चौंवन"}, {"पचपन"}, {"छप्पन"}, {"सत्तावन"}, {"अट्ठावन"},
    {"उनसठ"}, {"साठ"}, {"इकसठ"}, {"बासठ"}, {"तिरसठ"}, {"चौंसठ"}, {"पैंसठ"}, {"छियासठ"},
    {"सरसठ", "सड़सठ"}, {"अड़सठ"}, {"उनहत्तर"}, {"सत्तर"}, {"इकहत्तर"}, {"बहत्तर"}, {"तिहत्तर"},
    {"चौहत्तर"}, {"पिछत्तर", "पचहत्तर"}, {"छिहत्तर"}, {"सतत्तर"}, {"अठत्तर", "अठहत्तर"},
    {"उनासी", "उन्नासी"}, {"अस्सी"}, {"इक्यासी"}, {"बयासी"}, {"तिरासी"}, {"चौरासी"},
    {"पचासी", "पच्चासी"}, {"छियासी"}, {"सत्तासी"}, {"अठासी"}, {"नवासी"}, {"नब्बे"},
    {"इक्यानबे", "इक्यानवे"}, {"बानवे"}, {"तिरानवे"}, {"चौरानवे"}, {"पिचानवे", "पंचानवे"},
    {"छियानवे"}, {"सत्तानवे"}, {"अट्ठानवे"}, {"निन्यानवे", "निन्यानवें"},
}};

// n in words with Indian grouping (अरब, करोड़, लाख, हज़ार, सौ); `pick` chooses among the variants.
template <class Pick>
void spell(std::int64_t n, std::vector<std::string_view>& out, Pick&& pick) {
    out.clear();
    if (n == 0) {
        out.push_back(pick(HI_WORDS[0]));
        return;
    }
    static const std::vector<std::string_view> THOUSAND = {"हज़ार", "हजार"};
    struct Group {
        std::int64_t unit, modulo;
        std::string_view scale;
    };
    const std::array<Group, 5> groups = {{{1000000000, 100, "अरब"},
                                          {10000000, 100, "करोड़"},
                                          {100000, 100, "लाख"},
                                          {1000, 100, "हज़ार"},
                                          {100, 10, "सौ"}}};
    for (const auto& g : groups) {
        const std::int64_t count = (n / g.unit) % g.modulo;
        if (count == 0) continue;
        out.push_back(pick(HI_WORDS[static_cast<std::size_t>(count)]));
        out.push_back(g.unit == 1000 ? pick(THOUSAND) : g.scale);
    }
    if (n % 100 != 0) out.push_back(pick(HI_WORDS[static_cast<std::size_t>(n % 100)]));
}

// n in Devanagari digits, written here digit by digit.
std::string devanagari(std::int64_t n) {
    static constexpr std::array<std::string_view, 10> DIGITS = {"०", "१", "२", "३", "४",
                                                                "५", "६", "७", "८", "९"};
    std::string out;
    for (const char c : std::to_string(n)) out += DIGITS[static_cast<std::size_t>(c - '0')];
    return out;
}

// Under the address sanitizer every call costs many times more: the instrumented build walks a
// sample of the sweep; the plain build walks it all.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kSweepStride = 97;
constexpr int kRandomValues = 2'000;
constexpr int kLongRunWords = 20'000;
#else
constexpr std::int64_t kSweepStride = 1;
constexpr int kRandomValues = 20'000;
constexpr int kLongRunWords = 100'000;
#endif

// ---------------------------------------------------------------------------------------------
// Number reader

TEST(ItnHindiCardinal, ReadersFollowTheScaleSplit) {
    const std::vector<Case> cases = {
        {"दो लाख पचास हज़ार तीन सौ दस", "250310"},
        {"सौ", "100"},
        {"हज़ार पाँच", "1005"},
        {"दो तीन", "none"},  // plain number words without a scale word
        {"सवा सौ", "125"},
        {"सवा लाख", "125000"},
        {"साढ़े तीन सौ", "350"},
        {"डेढ़ हज़ार", "1500"},
        {"पौने दो सौ", "175"},
        {"ढाई सौ", "250"},
        {"ढाई लाख", "250000"},
        {"ढाई दो", "3"},  // no scale word: "ढाई" adds one
        {"सवा दो", "2"},
        {"सवा", "none"},
        {"अठाहरवीं", "18"},
        {"पांचो", "5"},
        {"दो सौ किताबें", "none"},
        {"निन्यानवे अरब निन्यानवे करोड़ निन्यानवे लाख निन्यानवे हजार नौ सौ निन्यानवे", "99999999999"},
        // 10^5 x 10^7 x 10^9 does not fit in 64 bits: no value, never a wrapped one.
        {"लाख करोड़ अरब", "none"},
        {"नब्बे लाख करोड़ अरब", "none"},
        {"ढाई नब्बे लाख करोड़ अरब", "none"},
        {"नब्बे अरब अरब अरब", "92000000000"},  // each अरब after the first is added
    };
    expectTable(cases, [](const std::string& s) { return show(read(s)); });
    EXPECT_EQ(card::find_lowest_scale(std::vector<std::string_view>{}), 1);
    EXPECT_EQ(card::find_lowest_scale(splitWords("दो लाख तीन सौ")), 100);
    EXPECT_FALSE(card::words_to_number(std::vector<std::string_view>{}));
    EXPECT_TRUE(card::is_hi_number_word("करोड़"));
    EXPECT_FALSE(card::is_hi_number_word("सवा"));
    EXPECT_TRUE(card::is_modifier("पौन"));
}

TEST(ItnHindiCardinal, DigitWriters) {
    EXPECT_EQ(card::to_devanagari(0), "०");
    EXPECT_EQ(card::to_devanagari(250310), "२५०३१०");
    EXPECT_EQ(card::to_devanagari(-42), "-४२");
    // The most negative value: its magnitude is written whole.
    EXPECT_EQ(card::to_devanagari(INT64_MIN), "-" + devanagari(922337203) + devanagari(6854775808));
    EXPECT_EQ(card::to_devanagari(INT64_MAX), devanagari(INT64_MAX));
    EXPECT_EQ(card::to_devanagari_str("a1.5 ३"), "a१.५ ३");
    EXPECT_EQ(card::to_devanagari_digit(7), "७");
    EXPECT_EQ(card::strip_trailing_punct("पचास."), (std::pair<std::string_view, std::string_view>{"पचास", "."}));
    EXPECT_EQ(card::strip_trailing_punct("दो।"), (std::pair<std::string_view, std::string_view>{"दो।", ""}));
    EXPECT_EQ(card::strip_trailing_punct(""), (std::pair<std::string_view, std::string_view>{"", ""}));
}

TEST(ItnHindiCardinal, Rewriter) {
    const std::vector<Case> cases = {
        {"दो सौ पचास", "२५०"},
        {"एक दो तीन", "१ २ ३"},
        {"शून्य", "०"},
        {"पचास.", "५०."},
        {"दो।", "दो।"},
        {"दो सौ, पचास", "२५०"},
        {"ढाई लाख", "२५००००"},
        {"पौने दो हज़ार", "१७५०"},
        {"डेढ़ सौ", "१५०"},
        {"डेढ़", "डेढ़"},
        {"सवा", "सवा"},
        {"सवा दो", "२"},
        {"मेरे पास दो सौ किताबें हैं", "मेरे पास २०० किताबें हैं"},
        {"  दो   सौ  ", "२००"},
        {"   ", "   "},
        {"", ""},
        {"नमस्ते\tदुनिया\n", "नमस्ते दुनिया"},
        {"लाख करोड़ अरब", "१०००००००००००० १०००००००००"},
    };
    expectTable(cases, card::process);
}

TEST(ItnHindiCardinal, NoSpanIsLongerThanFifteenWords) {
    // Sixteen words: "सौ" fifteen times is one span (1500), the sixteenth is a number of its own.
    std::string text;
    for (int i = 0; i < 16; ++i) text += "सौ ";
    EXPECT_EQ(card::process(text), "१५०० १००");
}

TEST(ItnHindiCardinal, SpellerSweepReadsBack) {
    std::vector<std::string_view> words;
    std::string text;
    auto first = [](const std::vector<std::string_view>& forms) { return forms[0]; };
    for (std::int64_t n = 0; n <= 10'000'000; n += kSweepStride) {
        spell(n, words, first);
        const auto value = card::words_to_number(words);
        ASSERT_TRUE(value && *value == n) << n << " read as " << show(value);
        // The rewriter costs more: it walks every 31st value, and the random ones below.
        if (n % 31 != 0) continue;
        text.clear();
        for (const auto w : words) (text += w) += ' ';
        ASSERT_EQ(card::process(text), devanagari(n)) << n;
    }
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<std::int64_t> below(0, 99'999'999'999);
    for (int i = 0; i < kRandomValues; ++i) {
        const std::int64_t n = below(rng);
        spell(n, words, [&rng](const std::vector<std::string_view>& forms) { return forms[rng() % forms.size()]; });
        text.clear();
        for (const auto w : words) (text += w) += ' ';
        ASSERT_EQ(show(card::words_to_number(words)), std::to_string(n)) << text;
        ASSERT_EQ(card::process(text), devanagari(n)) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Money, dates, times, measures

TEST(ItnHindiMoney, Table) {
    const std::vector<Case> cases = {
        {"पांच रुपये", "₹५"},
        {"दस डॉलर", "$१०"},
        {"पचास पैसे", "p५०"},
        {"ढाई लाख रुपये", "₹२५००००"},
        {"पांच रुपये पचास पैसे", "₹५.५०"},
        {"पांच रुपये और पचास पैसे", "₹५.५०"},
        {"पांच रुपये पांच पैसे", "₹५.०५"},
        {"दो दशमलव पांच डॉलर", "$२.५"},
        {"दशमलव पांच डॉलर", "दशमलव $५"},
        {"पांच कैमन आइलैंड्स डॉलर", "ci$५"},
        {"दस त्रिनिदाद और टोबैगो डॉलर", "tt$१०"},
        {"तीन बहरीन दिरहम", ".د.ب३"},
        {"मेरे पास पांच रुपये हैं", "मेरे पास ₹५ हैं"},
        {"रुपये", "रुपये"},
        {"  पांच   रुपये  ", "₹५"},
        {"  ", "  "},
        {"पांच रुपये और", "₹५ और"},
        {"दो दशमलव बीस यूरो", "दो दशमलव €२०"},
    };
    expectTable(cases, wordshaper::itn::hi::money::process);
    const auto paise = wordshaper::itn::hi::money::try_parse_paise(splitWords("पांच पैसे"), 0);
    ASSERT_TRUE(paise);
    EXPECT_EQ(paise->first, "०५");
    EXPECT_EQ(paise->second, 2u);
}

TEST(ItnHindiDate, Table) {
    const std::vector<Case> cases = {
        {"पाँच मई दो हज़ार बीस", "५ मई, २०२०"},
        {"मई पाँच दो हज़ार बीस", "मई ५, २०२०"},
        {"मई की पाँच तारीख", "मई ५ तारीख"},
        {"सन उन्नीस सौ सैंतालीस", "सन १९४७"},
        {"पाँच सौ ईसा पूर्व", "५०० ई.पू."},
        {"दो हज़ार बीस ईस्वी में", "२०२० ई. में"},
        {"उन्नीस सौ नब्बे से दो हज़ार तक", "१९९०-२००० तक"},
        {"पाँच वर्ष", "पाँच वर्ष"},
        {"कल पाँच", "कल पाँच"},
        {"मई", "मई"},
        {"पाँच\t\tफ़रवरी", "५ फ़रवरी"},
        {"नमस्ते \n  दुनिया", "नमस्ते दुनिया"},
    };
    expectTable(cases, wordshaper::itn::hi::date::process);
}

TEST(ItnHindiTime, Table) {
    const std::vector<Case> cases = {
        {"सुबह सात बजे", "सुबह ७:००"},
        {"पाँच बजकर दस मिनट", "५:१०"},
        {"पाँच बजकर दस मिनट बीस सेकंड", "५:१०:२०"},
        {"सवा पाँच बजे", "५:१५"},
        {"साढ़े चार बजे", "४:३०"},
        {"पौने छह बजे", "५:४५"},
        {"ढाई बजे", "२:३०"},
        {"डेढ़ बजे", "१:३०"},
        {"साढ़े तीन", "३:३०"},
        {"साढ़े तीन लीटर", "साढ़े तीन लीटर"},
        {"पौने दो घंटा", "१:४५"},
        {"पौने दो घंटे", "पौने दो घंटे"},
        {"दो घंटा तीस मिनट", "२:३०"},
        {"दो घंटा", "दो घंटा"},
        {"पाँच मिनट दस सेकंड", "००:०५:१०"},
        {"पाँच मिनट", "पाँच मिनट"},
        {"दस बीस", "१०:२०"},
        {"दस नौ", "दस नौ"},
        {"दस बीस मीटर", "दस बीस मीटर"},
        {"पच्चीस बजे", "२५:००"},
    };
    expectTable(cases, wordshaper::itn::hi::time::process);
    EXPECT_EQ(wordshaper::itn::hi::time::format_two_digit_devanagari(5), "०५");
    EXPECT_EQ(wordshaper::itn::hi::time::format_two_digit_devanagari(100), "१००");
    EXPECT_EQ(wordshaper::itn::hi::time::format_time(7, 5, 9), "७:०५:०९");
}

TEST(ItnHindiMeasure, Table) {
    const std::vector<Case> cases = {
        {"पाँच किलोमीटर", "५ km"},
        {"दस किलोमीटर प्रति घंटा", "१० km/h"},
        {"दो महीने", "२ mo"},
        {"दो दशमलव पाँच मीटर", "२.५ m"},
        {"दो दशमलव बीस मीटर", "दो दशमलव २० m"},
        {"साढ़े तीन लीटर", "३.५ L"},
        {"सवा दो ग्राम", "२.२५ g"},
        {"पौने दो घंटे", "१.७५ h"},
        {"डेढ़ फुट", "१.५ ft"},
        {"ढाई सौ ग्राम", "२५० g"},
        {"पौने दो सौ ग्राम", "१७५ g"},
        {"सवा मीटर", "सवा मीटर"},
        {"दस बाई बीस फुट", "१०x२० ft"},
        {"दस बाई बीस", "१०x२०"},
        {"पचास किलो", "पचास किलो"},
        {"मेरा वजन साठ किग्रा है", "मेरा वजन ६० kg है"},
        {"तीन वर्ग सेंटीमीटर", "३ cm²"},
        {"पौने शून्य मीटर", "-०.२५ m"},
    };
    expectTable(cases, wordshaper::itn::hi::measure::process);
}

// ---------------------------------------------------------------------------------------------
// Fractions, decimals, ordinals

TEST(ItnHindiFraction, Table) {
    const std::vector<Case> cases = {
        {"तीन बटा चार", "३/४"},
        {"एक सौ बटा दो", "१००/२"},
        {"बटा चार", "बटा चार"},
        {"तीन सही एक बटा चार", "३ १/४"},
        {"आधा किलो", "१/२ किलो"},
        {"तीन चौथाई", "३/४"},
        {"एक तिहाई", "१/३"},
        {"साढ़े तीन", "३ १/२"},
        {"सवा दो", "२ १/४"},
        {"पौने दो", "१ ३/४"},
        {"सवा सौ", "सवा सौ"},
        {"साढ़े बजे", "साढ़े बजे"},
        {"साढ़े", "१/२"},
        {"सवा किलो", "१/४ किलो"},
        {"ढाई", "२ १/२"},
        {"ढाई सौ", "ढाई सौ"},
        {"डेढ़ घंटे", "डेढ़ घंटे"},
    };
    expectTable(cases, wordshaper::itn::hi::fraction::process);
}

TEST(ItnHindiDecimalOrdinal, Tables) {
    const std::vector<Case> decimals = {
        {"दो दशमलव पाँच", "२.५"},
        {"तीन दशमलव एक चार", "३.१४"},
        {"दो सौ दशमलव शून्य पाँच", "२००.०५"},
        {"दशमलव पाँच", "दशमलव पाँच"},
        {"दो दशमलव", "दो दशमलव"},
        {"दो दशमलव बीस", "दो दशमलव बीस"},
        // The second point finds only words the first one consumed: nothing is taken back.
        {"दो दशमलव पाँच दशमलव तीन", "२.५ दशमलव तीन"},
    };
    expectTable(decimals, wordshaper::itn::hi::decimal::process);
    const std::vector<Case> ordinals = {
        {"पांचवां", "५वां"},
        {"दसवीं", "१०वीं"},
        {"बीसवें", "२०वें"},
        {"एक सौ पांचवीं", "१०५वीं"},
        {"अठाहरवीं", "१८वीं"},
        {"वां", "वां"},
        {"पहला दूसरा तीसरा चौथा", "पहला दूसरा तीसरा चौथा"},
        {"घर पांचवां", "घर ५वां"},
        // "अठाहरवीं" is itself a number word, but once rewritten it is not taken back.
        {"अठाहरवीं सौवां", "१८वीं १००वां"},
    };
    expectTable(ordinals, wordshaper::itn::hi::ordinal::process);
}

// ---------------------------------------------------------------------------------------------
// Telephone numbers, addresses, whitelist, word

TEST(ItnHindiTelephoneAddress, Tables) {
    const std::vector<Case> phones = {
        {"प्लस ९१ ९८७६५ ४३२१०", "+९१ ९८७६५४३२१०"},
        {"+ ९१", "+ ९१"},
        {"९८७ ६५४ ३२१०", "९८७६५४३२१०"},
        {"९ ८ ७", "९ ८ ७"},
        {"nine eight seven six", "९८७६"},
        {"one two", "one two"},
        {"Nine eight seven six", "Nine eight seven six"},
    };
    expectTable(phones, wordshaper::itn::hi::telephone::process);
    const std::vector<Case> addresses = {
        {"९ ८ ७", "९८७"},
        {"१२ बटा ३", "१२/३"},
        {"४५ हाइफन ६७", "४५-६७"},
        {"४५ - ६७", "४५-६७"},
        {"१२ बटा", "१२ बटा"},
        {"मकान १२, गली ४", "मकान १२, गली ४"},
        {"१२ ३४, ५६", "१२३४, ५६"},
    };
    expectTable(addresses, wordshaper::itn::hi::address::process);
}

TEST(ItnHindiWhitelistWord, Tables) {
    const std::vector<Case> cases = {
        {"श्रीमान शर्मा", "श्री. शर्मा"},
        {"डॉक्टर साहब", "डॉ. साहब"},
        {"आधा किलो", "१/२ किलो"},
        {"डॉक्टर,", "डॉक्टर,"},
        {"  आधा  ", "१/२"},
    };
    expectTable(cases, wordshaper::itn::hi::whitelist::process);
    EXPECT_EQ(wordshaper::itn::hi::word::process("  दो  सौ "), "  दो  सौ ");
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST(ItnHindiFaults, LongRunsAreBoundedAndLinear) {
    // 100,000 x "सौ": every rewriter reads at most 15 words as one number, so the chain is linear
    // (it took minutes when every run was read whole).
    std::string text;
    for (int i = 0; i < kLongRunWords; ++i) text += "सौ ";
    text += "बजे दशमलव पाँच मई";
    const std::string out = normalize(text);
    EXPECT_FALSE(out.empty());
    // The date's number span stops after 15 words.
    const auto words = splitWords("एक एक एक एक एक एक एक एक एक एक एक एक एक एक एक सौ मई");
    const auto span = wordshaper::itn::hi::date::find_number_span(words, 0);
    EXPECT_FALSE(span);  // fifteen plain number words make no number
    const auto tail = wordshaper::itn::hi::date::find_number_span(words, 14);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->first, 16u);
    EXPECT_EQ(tail->second, 100);
    // A decimal looks back 15 words at most: "सौ" x 16 before the point reads the last 15.
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "सौ ";
    EXPECT_EQ(wordshaper::itn::hi::decimal::process(sixteen + "दशमलव पाँच"),
              "सौ " + devanagari(1500) + ".५");
    // So does the hour before "बजे": the sixteenth word before it is left alone.
    EXPECT_EQ(wordshaper::itn::hi::time::process(sixteen + "बजे"), "सौ " + devanagari(1500) + ":००");
}

TEST(ItnHindiFaults, OverflowGivesNoValue) {
    // The amount of all three words does not read; from "करोड़" on it does.
    EXPECT_EQ(normalize("लाख करोड़ अरब रुपये"), "१००००० ₹" + devanagari(10'000'000'000'000'000));
    EXPECT_EQ(wordshaper::itn::hi::date::process("सन लाख करोड़ अरब"), "सन लाख करोड़ अरब");
}

// ---------------------------------------------------------------------------------------------
// The chain through the C interface

TEST(ItnHindiChain, SentencesWhereOrderMatters) {
    const std::vector<Case> cases = {
        {"मेरे पास पांच रुपये पचास पैसे हैं", "मेरे पास ₹५.५० हैं"},
        {"साढ़े चार बजे मिलते हैं", "४:३० मिलते हैं"},
        {"दो लाख पचास हज़ार तीन सौ दस", "२५०३१०"},
        // Precomposed nukta letters are folded before the word tables are consulted.
        {"दो लाख पचास ह\u095Bार तीन सौ दस", "२५०३१०"},
        {"सात करो\u095C लोग", "७००००००० लोग"},
        {"  तीन   बटा\tचार  ", "३/४"},
        {"साढ़े तीन लीटर पानी", "३.५ L पानी"},   // a measure before it is a fraction
        {"सवा सौ लोग", "१२५ लोग"},                // left by the fraction rewriter to the cardinal one
        {"दो दशमलव पाँच किलोमीटर", "२.५ km"},
        {"दो दशमलव पाँच", "२.५"},
        {"प्लस इक्यानबे नौ आठ सात छह", "+९१ ९८७६"},
        {"मकान बारह बटा तीन", "मकान १२/३"},
        {"डॉक्टर शर्मा पाँच मई दो हज़ार बीस को आए", "डॉ. शर्मा ५ मई, २०२० को आए"},
        {"वह एक सौ पांचवीं बार आया", "वह १०५वीं बार आया"},
        {"सुबह साढ़े सात बजे हम बाजार गए और पांच रुपये पचास पैसे में दो सौ पचास ग्राम ताजी चीनी खरीदी",
         "सुबह ७:३० हम बाजार गए और ₹५.५० में २५० g ताजी चीनी खरीदी"},
    };
    expectTable(cases, normalize);
}

}  // namespace
