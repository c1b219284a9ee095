// The German and French spoken-to-written taggers: one table of cases per tagger, the faults they
// must not have, reference spellers that every reader must read back, and whole sentences through
// the C interface.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnGermanFrenchTargets.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Date.hpp"
#include "textnorm/itn/de/Decimal.hpp"
#include "textnorm/itn/de/Electronic.hpp"
#include "textnorm/itn/de/Fraction.hpp"
#include "textnorm/itn/de/Measure.hpp"
#include "textnorm/itn/de/Money.hpp"
#include "textnorm/itn/de/Ordinal.hpp"
#include "textnorm/itn/de/Punctuation.hpp"
#include "textnorm/itn/de/Telephone.hpp"
#include "textnorm/itn/de/Whitelist.hpp"
#include "textnorm/itn/de/Time.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"
#include "textnorm/itn/fr/Date.hpp"
#include "textnorm/itn/fr/Decimal.hpp"
#include "textnorm/itn/fr/Electronic.hpp"
#include "textnorm/itn/fr/Fraction.hpp"
#include "textnorm/itn/fr/Measure.hpp"
#include "textnorm/itn/fr/Money.hpp"
#include "textnorm/itn/fr/Ordinal.hpp"
#include "textnorm/itn/fr/Punctuation.hpp"
#include "textnorm/itn/fr/Telephone.hpp"
#include "textnorm/itn/fr/Time.hpp"
#include "textnorm/itn/fr/Whitelist.hpp"
#include "textnorm/itn/fr/Word.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace {

namespace decard = wordshaper::itn::de::cardinal;
namespace frcard = wordshaper::itn::fr::cardinal;
using wordshaper::itn::writeDigits;

std::string show(const std::optional<__int128>& v) { return v ? writeDigits(*v) : "none"; }
std::string show(const std::optional<std::string>& v) { return v ? *v : "none"; }
std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }

struct Case {
    std::string input;
    std::string expected;  // "none" for no result
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(show(f(c.input)), c.expected) << "input: " << c.input;
}

std::string normalize(const std::string& text, const char* lang) {
    char* out = vesk_normalize_sentence_lang(text.c_str(), lang);
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

__int128 pow10(int n) {
    __int128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Reference spellers, written from the number tables

const std::array<const char*, 20> DE_SMALL = {
    "null",    "eins",     "zwei",     "drei",     "vier",      "fünf",     "sechs",
    "sieben",  "acht",     "neun",     "zehn",     "elf",       "zwölf",    "dreizehn",
    "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
const std::array<const char*, 10> DE_TENS = {"",        "",        "zwanzig", "dreißig", "vierzig",
                                             "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// 1..999 as one word; `final` is false inside a compound ("ein" rather than "eins" before a scale).
std::string deChunk(int n, bool final) {
    std::string out;
    if (n >= 100) {
        out += (n / 100 == 1) ? "ein" : DE_SMALL[static_cast<std::size_t>(n / 100)];
        out += "hundert";
        n %= 100;
    }
    if (n == 0) return out;
    if (n < 20) {
        out += (n == 1 && !final) ? "ein" : DE_SMALL[static_cast<std::size_t>(n)];
    } else {
        if (n % 10 != 0) {
            out += (n % 10 == 1) ? "ein" : DE_SMALL[static_cast<std::size_t>(n % 10)];
            out += "und";
        }
        out += DE_TENS[static_cast<std::size_t>(n / 10)];
    }
    return out;
}

std::string deSpell(__int128 n) {
    static const std::array<std::pair<const char*, const char*>, 5> SCALES = {{
        {"trillion", "trillionen"},
        {"billiarde", "billiarden"},
        {"billion", "billionen"},
        {"milliarde", "milliarden"},
        {"million", "millionen"},
    }};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < SCALES.size(); ++i) {
        const __int128 unit = pow10(18 - 3 * static_cast<int>(i));
        const int group = static_cast<int>(n / unit);
        n %= unit;
        if (group == 0) continue;
        words.push_back(group == 1 ? "eine" : deChunk(group, true));
        words.push_back(group == 1 ? SCALES[i].first : SCALES[i].second);
    }
    const int below = static_cast<int>(n);
    if (below > 0) {
        std::string word;
        if (below >= 1000) word = deChunk(below / 1000, false) + "tausend";
        if (below % 1000 != 0) word += deChunk(below % 1000, true);
        words.push_back(word);
    }
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

const std::array<const char*, 17> FR_SMALL = {
    "zero", "un",   "deux", "trois",  "quatre", "cinq",     "six",    "sept",  "huit",
    "neuf", "dix",  "onze", "douze",  "treize", "quatorze", "quinze", "seize"};
const std::array<const char*, 7> FR_TENS = {"", "", "vingt", "trente", "quarante", "cinquante",
                                            "soixante"};

std::string frBelow100(int n) {
    if (n <= 16) return FR_SMALL[static_cast<std::size_t>(n)];
    if (n < 20) return std::string("dix-") + FR_SMALL[static_cast<std::size_t>(n - 10)];
    if (n < 70) {
        const std::string tens = FR_TENS[static_cast<std::size_t>(n / 10)];
        if (n % 10 == 0) return tens;
        if (n % 10 == 1) return tens + "-et-un";
        return tens + "-" + FR_SMALL[static_cast<std::size_t>(n % 10)];
    }
    if (n < 80) return n == 71 ? "soixante-et-onze" : "soixante-" + frBelow100(n - 60);
    if (n == 80) return "quatre-vingts";
    return "quatre-vingt-" + frBelow100(n - 80);
}

// 1..999; `beforeMille` drops the plural of "cents" and "vingts" as in "deux cent mille".
std::string frChunk(int n, bool beforeMille) {
    std::string out;
    if (n >= 100) {
        if (n / 100 > 1) out = std::string(FR_SMALL[static_cast<std::size_t>(n / 100)]) + " ";
        out += "cent";
        if (n % 100 == 0 && n / 100 > 1 && !beforeMille) out += "s";
        n %= 100;
        if (n == 0) return out;
        out += " ";
    }
    std::string rest = frBelow100(n);
    if (beforeMille && rest == "quatre-vingts") rest = "quatre-vingt";
    return out + rest;
}

std::string frSpell(__int128 n) {
    static const std::array<const char*, 5> SCALES = {"trillion", "billiard", "billion",
                                                      "milliard", "million"};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < SCALES.size(); ++i) {
        const __int128 unit = pow10(18 - 3 * static_cast<int>(i));
        const int group = static_cast<int>(n / unit);
        n %= unit;
        if (group == 0) continue;
        words.push_back(frChunk(group, false));
        words.push_back(std::string(SCALES[i]) + (group > 1 ? "s" : ""));
    }
    const int below = static_cast<int>(n);
    if (below >= 1000) {
        if (below / 1000 > 1) words.push_back(frChunk(below / 1000, true));
        words.push_back("mille");
    }
    if (below % 1000 != 0) words.push_back(frChunk(below % 1000, false));
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Every value 1..1,000,000 and 20,000 random values below 10^21: the reader gives the value back;
// the tagger, which lower-cases the whole span first, gives the digits (single digits excepted:
// see `digitWord`) for every value below 10,000, every 17th above and every random one.
template <class Speller, class Reader, class Tagger, class DigitWord>
void sweep(Speller spell, Reader read, Tagger tag, DigitWord digitWord) {
    const auto check = [&](__int128 n, bool tagged) {
        const std::string words = spell(n);
        const auto value = read(words);
        if (!value || *value != n) {
            ADD_FAILURE() << words << " read as " << show(value) << ", not " << writeDigits(n);
            return false;
        }
        if (!tagged) return true;
        const auto written = tag(words);
        const std::string expected = n < 10 ? digitWord(n) : writeDigits(n);
        if (show(written) != expected) {
            ADD_FAILURE() << words << " tagged as " << show(written) << ", not " << expected;
            return false;
        }
        return true;
    };
    for (int n = 1; n <= 1000000; ++n)
        if (!check(n, n < 10000 || n % 17 == 0)) return;
    std::mt19937_64 rng(50);
    const auto limit = static_cast<unsigned __int128>(pow10(21));
    for (int i = 0; i < 20000; ++i) {
        const unsigned __int128 wide =
            (static_cast<unsigned __int128>(rng()) << 64) | static_cast<unsigned __int128>(rng());
        if (!check(static_cast<__int128>(wide % limit) + 1, true)) return;
    }
}

// ---------------------------------------------------------------------------------------------
// German numbers

TEST(ItnDeCardinal, CompoundsAreCutIntoTheirParts) {
    expectTable({{"dreihundertfünfundzwanzigtausend", "drei hundert fünf und zwanzig tausend"},
                 {"einundzwanzig", "ein und zwanzig"},
                 {"neunzehnhundertneunzig", "neunzehn hundert neunzig"},
                 {"einhunderteins", "ein hundert eins"},
                 {"siebenundsiebzig", "sieben und siebzig"},
                 {"dreihundertfoo", "dreihundertfoo"},
                 {"drei  komma-fünf", "drei komma fünf"}},
                [](const std::string& t) { return std::optional<std::string>(decard::decompose_compound(t)); });
}

TEST(ItnDeCardinal, ReadsNumberWords) {
    expectTable({{"zehn", "10"},
                 {"zwölf", "12"},
                 {"dreißig", "30"},
                 {"dreissig", "30"},
                 {"hundert", "none"},
                 {"tausend", "none"},
                 {"einhundert", "100"},
                 {"hundertzwei", "102"},
                 {"tausend zwei", "1002"},
                 {"drei hundert fünf zwanzig tausend", "325000"},
                 {"zwei millionen drei hundert tausend", "2300000"},
                 {"zwei drei", "5"},
                 {"", "none"},
                 {"null", "none"},
                 {"und zwanzig", "none"},
                 {"zwanzig und", "none"},
                 {"drei euro", "none"},
                 {"dreihundertfoo", "none"}},
                decard::words_to_number);
}

TEST(ItnDeCardinal, Tagger) {
    expectTable({{"drei", "drei"},
                 {"Drei", "drei"},
                 {"null", "null"},
                 {"einer", "einer"},
                 {"zehn", "10"},
                 {"elf", "11"},
                 {"hundert", "none"},
                 {"eintausend", "1000"},
                 {"dreihundertfünfundzwanzigtausend", "325000"},
                 {"zweitausendvierundzwanzig", "2024"},
                 {"neunzehnhundertneunzig", "1990"},
                 {"ein-und-zwanzig", "21"},
                 {"zwei und zwanzig", "22"},
                 {"zwanzig drei", "none"},
                 {"drei hundert", "300"},
                 {" Eine Million ", "1000000"},
                 {"zwei millionen dreihunderttausend", "2300000"},
                 {"drei milliarden", "3000000000"},
                 {"eine trillion", "1000000000000000000"},
                 {"minus fünf", "-5"},
                 {"minus eins", "-1"},
                 {"minus null", "none"},
                 {"minus", "none"},
                 {"katze", "none"},
                 {"katze dreihundertfünfundzwanzigtausend", "none"},
                 {"neunhundertneunundneunzigtausendneunhundertneunundneunzig", "999999"}},
                decard::parse);
}

TEST(ItnDeCardinal, HundredChainsPastTheRangeGiveNoValue) {
    std::string chain = "zwei";
    for (int i = 0; i < 40; ++i) chain += " hundert";
    EXPECT_EQ(show(decard::words_to_number(chain)), "none");
    EXPECT_EQ(show(decard::parse(chain)), "none");
    // 10^20 times a trillion still fits in 128 bits, twice that does not.
    const std::string hundreds = " hundert hundert hundert hundert hundert hundert hundert hundert hundert hundert";
    EXPECT_EQ(show(decard::words_to_number("eins" + hundreds + " trillionen")),
              writeDigits(pow10(38)));
    EXPECT_EQ(show(decard::words_to_number("zwei" + hundreds + " trillionen")), "none");
    EXPECT_EQ(show(decard::words_to_number("zwei" + hundreds + " tausend trillionen")), "none");
}

TEST(ItnDeCardinal, ReferenceSpellingsReadBack) {
    sweep(deSpell, decard::words_to_number, decard::parse,
          [](__int128 n) { return std::string(DE_SMALL[static_cast<std::size_t>(n)]); });
}

// ---------------------------------------------------------------------------------------------
// German money

TEST(ItnDeMoney, Tagger) {
    expectTable({{"fünf euro", "€5"},
                 {"ein dollar", "$1"},
                 {"Zehn Pfund", "£10"},
                 {"null euro", "none"},
                 {"euro", "none"},
                 {"fünfeuro", "none"},
                 {"fünf euro fünfzig", "€5,50"},
                 {"fünf euro und fünfzig cent", "€5,50"},
                 {"fünf euro fünfzig cent", "€5,50"},
                 {"fünf euro fünf cent", "€5,05"},
                 {"zehn pfund und fünf pence", "£10,05"},
                 {"ein dollar und ein cent", "$1,01"},
                 {"zwei euro und hundertfünfzig cent", "€2 und 150 cent"},
                 {"fünfzig cent", "€0,50"},
                 {"fünf cents", "€0,05"},
                 {"ein penny", "£0,01"},
                 {"hundertfünfzig cent", "150 cent"},
                 {"cent", "none"},
                 {"fünf komma fünf null euro", "€5,50"},
                 {"fünf komma fünf euro", "€5,5"},
                 {"fünf komma fünfzig euro", "none"},
                 {"drei millionen euro", "€3 millionen"},
                 {"zwei komma fünf milliarden dollar", "$2,5 milliarden"},
                 {"drei tausend euro", "€3000"},
                 {"hundert euro und zehn cent", "none"},
                 {"ich bezahle fünf euro", "none"}},
                wordshaper::itn::de::money::parse);
}

TEST(ItnDeMoney, CentsOfAHundredOrMoreAfterTheCommaAreRefused) {
    expectTable({{"fünf euro hundertfünfzig", "none"},
                 {"fünf euro hundertfünfzig cent", "none"},
                 {"fünf euro neunundneunzig", "€5,99"},
                 {"fünf euro neunundneunzig cent", "€5,99"}},
                wordshaper::itn::de::money::parse);
}

// ---------------------------------------------------------------------------------------------
// German decimals and fractions

TEST(ItnDeDecimal, Tagger) {
    expectTable({{"drei komma eins vier", "3,14"},
                 {"null komma fünf", "0,5"},
                 {"komma fünf", "0,5"},
                 {"minus zwei komma fünf", "-2,5"},
                 {"zwei komma fünf millionen", "2,5 millionen"},
                 {"drei millionen", "3 millionen"},
                 {"Zweihundert Milliarden", "200 milliarden"},
                 {"drei komma", "none"},
                 {"drei komma fünfzig", "none"},
                 {"drei komma null fünf", "3,05"},
                 {"eins komma fünf", "1,5"},
                 {"ein komma fünf", "1,5"},
                 {"drei komma eine", "none"},
                 {"minus komma fünf", "-0,5"},
                 {"minus drei millionen", "none"},
                 {"millionen", "none"},
                 {"zweitausend", "none"},
                 {"drei komma fünf tausend", "3,5 tausend"},
                 {"drei tausend", "none"},
                 {"kommandant", "none"}},
                wordshaper::itn::de::decimal::parse);
}

TEST(ItnDeFraction, Tagger) {
    expectTable({{"drei viertel", "3/4"},
                 {"ein halb", "1/2"},
                 {"ein halbes", "1/2"},
                 {"drei halbe", "3/2"},
                 {"null achtel", "0/8"},
                 {"Minus drei viertel", "-3/4"},
                 {"zwei drei viertel", "2 3/4"},
                 {"ein ein halb", "1 1/2"},
                 {"minus zwei drei viertel", "-2 3/4"},
                 {"zwei und drei viertel", "none"},
                 {"drei hundertstel", "3/100"},
                 {"drei zwei hundertstel", "3/200"},
                 {"ein ein tausendstel", "1/1000"},
                 {"ein tausendstel", "none"},
                 {"viertel", "none"},
                 {"eineinhalb", "none"},
                 {"dreiviertel", "none"}},
                wordshaper::itn::de::fraction::parse);
}

// ---------------------------------------------------------------------------------------------
// German time

TEST(ItnDeTime, Tagger) {
    expectTable({{"acht uhr", "8 Uhr"},
                 {"ein uhr", "1 Uhr"},
                 {"eins uhr", "1 Uhr"},
                 {"null uhr", "0 Uhr"},
                 {"zwölf uhr null", "12:00 Uhr"},
                 {"Acht Uhr fünf", "08:05 Uhr"},
                 {"acht uhr sechzig", "none"},
                 {"acht uhr dreißig abends", "08:30 Uhr abends"},
                 {"zwölf uhr mittags", "12 Uhr mittags"},
                 {"acht uhr dreißig u t c", "08:30 Uhr utc"},
                 {"acht uhr dreißig abends m e z", "08:30 Uhr abends mez"},
                 {"acht uhr a", "none"},
                 {"halb acht", "07:30 Uhr"},
                 {"halb eins", "00:30 Uhr"},
                 {"halb acht abends", "none"},
                 {"viertel vor drei", "02:45 Uhr"},
                 {"viertel vor eins", "00:45 Uhr"},
                 {"viertel nach acht", "08:15 Uhr"},
                 {"viertel nach acht abends", "08:15 Uhr abends"},
                 {"zehn vor acht", "07:50 Uhr"},
                 {"fünf vor zwölf", "11:55 Uhr"},
                 {"zehn nach acht", "08:10 Uhr"},
                 {"zehn nach acht u t c", "08:10 Uhr utc"},
                 {"zehn vor acht abends", "none"},
                 {"acht uhr fünf minuten zehn sekunden", "08:05:10 Uhr"},
                 {"acht uhr eine minute eine sekunde", "08:01:01 Uhr"},
                 {"acht uhr fünf minuten und zehn sekunden", "none"},
                 {"achtuhr", "8 Uhr"},
                 {"achtuhrdreißig", "08:30 Uhr"},
                 {"achtuhrdreißigutc", "08:30 Uhr utc"},
                 {"dreiviertel acht", "none"},
                 {"um acht uhr", "none"},
                 {"uhr", "none"},
                 {"a b c", "none"},
                 {"zehn nach a b c", "none"}},
                wordshaper::itn::de::time::parse);
}

TEST(ItnDeTime, ClockValuesOutsideTheDayGiveNoValue) {
    expectTable({{"siebzig nach drei", "none"},
                 {"neunundfünfzig nach drei", "03:59 Uhr"},
                 {"sechzig vor drei", "none"},
                 {"siebzig vor drei", "none"},
                 {"neunundfünfzig vor drei", "02:01 Uhr"},
                 {"zehn nach fünfundzwanzig", "none"},
                 {"zehn vor fünfundzwanzig", "none"},
                 {"halb fünfundzwanzig", "none"},
                 {"halb vierundzwanzig", "23:30 Uhr"},
                 {"viertel vor dreißig", "none"},
                 {"viertel nach dreißig", "none"},
                 {"dreißig uhr", "none"},
                 {"vierundzwanzig uhr", "24 Uhr"},
                 {"dreißiguhr", "none"},
                 {"acht uhr siebzig minuten zehn sekunden", "none"},
                 {"acht uhr fünf minuten siebzig sekunden", "none"},
                 {"zehn trillionen uhr", "none"}},
                wordshaper::itn::de::time::parse);
    // Past 64 bits the clock reader gives no value, never the low bits.
    EXPECT_EQ(show(wordshaper::itn::de::time::parse_time_number("zehn trillionen")), "none");
    EXPECT_EQ(show(wordshaper::itn::de::time::parse_time_number("eine trillion")), "1000000000000000000");
}

// ---------------------------------------------------------------------------------------------
// German whitelist and telephone numbers

TEST(ItnDeWhitelist, Tagger) {
    expectTable({{"zum beispiel", "z.B."},
                 {" Zum Beispiel ", "z.B."},
                 {"das heisst", "d.h."},
                 {"das heißt", "d.h."},
                 {"beziehungsweise", "bzw."},
                 {"Doktor Müller", "Dr. Müller"},
                 {"Doktor   Müller", "Dr. Müller"},
                 {"Er ist Doktor der Medizin", "Er ist Dr. der Medizin"},
                 {"Frag den Doktor", "Frag den Dr."},
                 {"misses Smith", "Mrs. Smith"},
                 {"zum beispiel doktor", "z.B. doktor"},
                 {"missionar", "none"},
                 {"", "none"}},
                wordshaper::itn::de::whitelist::parse);
}

TEST(ItnDeWhitelist, CutsTheTypedTextWhereLowerCasingChangesLengths) {
    // "ẞ" is three bytes and lowers to two; "İ" is two bytes and lowers to three.
    expectTable({{"ẞ Doktor Müller", "ẞ Dr. Müller"},
                 {"İİİ Doktor Müller", "İİİ Dr. Müller"},
                 {"ẞẞ Doktor", "ẞẞ Dr."},
                 {"İ Doktor", "İ Dr."},
                 {"Doktor ẞİ", "Dr. ẞİ"},
                 {"Ein ẞ Doktor İst da", "Ein ẞ Dr. İst da"}},
                wordshaper::itn::de::whitelist::parse);
}

TEST(ItnDeTelephone, Tagger) {
    expectTable({{"null drei null eins zwei drei vier", "030-1234"},
                 {"eins zwei drei vier fünf sechs sieben acht", "1234-5678"},
                 {"Eins zwei drei vier fünf sechs sieben acht neun", "1234-56789"},
                 {"null drei null eins zwei drei vier fünf sechs sieben", "(0301) 234-567"},
                 {"null drei null eins zwei drei vier fünf sechs sieben acht", "(0301) 234-5678"},
                 {"null drei null eins zwei drei vier fünf sechs sieben acht neun", "(0301) 2345-6789"},
                 {"fünf eine ein null drei null eins", "511-0301"},
                 {"null drei null eins zwei drei", "none"},
                 {"null drei null zwo zwei drei vier", "none"},
                 {"null drei null dreiundzwanzig zwei drei vier", "none"},
                 {"katze drei null eins zwei drei vier", "none"}},
                wordshaper::itn::de::telephone::parse);
}

// ---------------------------------------------------------------------------------------------
// German dates

TEST(ItnDeDate, Tagger) {
    expectTable({{"dritter märz zweitausendzwanzig", "3. Mär. 2020"},
                 {"einunddreißigster dezember neunzehn neunundneunzig", "31. Dez. 1999"},
                 {"Erster Mai", "1. Mai"},
                 {"siebter juli", "7. Jul."},
                 {"achter august", "8. Aug."},
                 {"zwanzigsten oktober", "20. Okt."},
                 {"mai zweitausend", "Mai 2000"},
                 {"MÄRZ neunzehnhundertachtzig", "Mär. 1980"},
                 {"neunzehnhundertachtzig", "1980"},
                 {"neunzehn achtzig", "1980"},
                 {"neunzehnachtzig", "1980"},
                 {"neunzehnhundert achtziger", "1900 achtziger"},
                 {"zwölf", "none"},
                 {"achtziger", "none"},
                 {"am ersten mai", "none"},
                 {"zweiunddreißigster mai", "none"},
                 {"mai", "none"},
                 {"neun achtzig", "none"},
                 {"neunzehn hundert", "1900"}},
                wordshaper::itn::de::date::parse);
}

// ---------------------------------------------------------------------------------------------
// German measures

TEST(ItnDeMeasure, Tagger) {
    expectTable({{"zwei kilometer", "2 km"},
                 {"minus fünf meter", "-5 m"},
                 {"fünfzig kilometer pro stunde", "50 km/h"},
                 {"zehn meter pro sekunde", "10 m/s"},
                 {"fünf pro stunde", "5 /h"},
                 {"fünf quadrat meter", "5 m²"},
                 {"drei kubik zentimeter", "3 cm³"},
                 {"null meter", "0 m"},
                 {"drei millionen meter", "3 millionen m"},
                 {"drei viertel liter", "3/4 l"},
                 {"zwei komma fünf Kilogramm", "2,5 kg"},
                 {"fünf quadratmeter", "none"},
                 {"zwei kilowatt", "none"},
                 {"meter", "none"},
                 {"viele meter", "none"}},
                wordshaper::itn::de::measure::parse);
}

// ---------------------------------------------------------------------------------------------
// German ordinals

TEST(ItnDeOrdinal, Tagger) {
    expectTable({{"einundzwanzigste", "21."},
                 {"Der Einundzwanzigste", "der 21."},
                 {"elfter", "11."},
                 {"zwölftes", "12."},
                 {"beim hundertsten", "none"},
                 {"zum hundertsten mal", "none"},
                 {"im zwanzigstem", "im 20."},
                 {"dritter", "dritter"},
                 {"Erstes", "erstes"},
                 {"der dritte", "none"},
                 {"am zwanzigsten", "none"},
                 {"der", "none"},
                 {"ste", "none"},
                 {"katzte", "none"}},
                wordshaper::itn::de::ordinal::parse);
}

// ---------------------------------------------------------------------------------------------
// German electronic addresses and punctuation

TEST(ItnDeElectronic, Tagger) {
    expectTable({{"A Punkt B", "a.b"},
                 {"x y z punkt b", "xyz.b"},
                 {"anna drei at b", "anna3@b"},
                 {"elf at b punkt de", "elf@b.de"},
                 {"h t t p s doppelpunkt slash slash x punkt de", "https://x.de"},
                 {"a bindestrich b", "none"},
                 {"punkt de", "none"},
                 {"a at", "none"}},
                wordshaper::itn::de::electronic::parse);
}

TEST(ItnDePunctuation, Tagger) {
    expectTable({{"Fragezeichen", "?"},
                 {" komma ", ","},
                 {"gedankenstrich", "—"},
                 {"anführungszeichen", "\""},
                 {"zwei punkt", "none"},
                 {"", "none"}},
                wordshaper::itn::de::punctuation::parse);
}

// ---------------------------------------------------------------------------------------------
// French numbers

TEST(ItnFrCardinal, ReadsNumberWords) {
    expectTable({{"quatre vingt dix sept", "97"},
                 {"soixante dix", "70"},
                 {"soixante onze", "71"},
                 {"cent quatre vingts", "180"},
                 {"deux mille trois cent", "2300"},
                 {"deux millions trois cent mille", "2300000"},
                 {"cent mille", "100000"},
                 {"vingt-et-un", "21"},
                 {"vingt et un", "21"},
                 {"vingt-un", "21"},
                 {"deux vingt", "40"},
                 {"un billion", "1000000000000"},
                 {"", "none"},
                 {"zero", "none"},
                 {"cent euros", "none"}},
                frcard::words_to_number);
}

TEST(ItnFrCardinal, Tagger) {
    expectTable({{"vingt-deux", "22"},
                 {"vingt deux", "none"},
                 {"vingt et un", "21"},
                 {"soixante-dix", "70"},
                 {"soixante et onze", "71"},
                 {"quatre-vingts", "80"},
                 {"quatre-vingt-dix-neuf", "99"},
                 {"septante", "70"},
                 {"huitante", "80"},
                 {"octante", "80"},
                 {"nonante", "90"},
                 {"dix", "10"},
                 {"onze", "11"},
                 {"vingt", "20"},
                 {"cent", "100"},
                 {"mille", "1000"},
                 {"un", "none"},
                 {"deux", "none"},
                 {"neuf", "none"},
                 {"zero", "zero"},
                 {"Zero", "zero"},
                 {"zéro", "none"},
                 {"deux mille vingt-quatre", "2024"},
                 {"un million", "1000000"},
                 {"million", "1000000"},
                 {"trois milliards", "3000000000"},
                 {"moins un", "-1"},
                 {"moins vingt-deux", "-22"},
                 {"moins deux cents", "-200"},
                 {"moins vingt deux", "none"},
                 {"moins zero", "none"},
                 {"moins", "none"},
                 {"  Vingt-Trois ", "23"},
                 {"quatre-vingt-dix-neuf-mille-neuf-cent-quatre-vingt-dix-neuf", "99999"},
                 {"chat-vingt", "none"}},
                frcard::parse);
}

TEST(ItnFrCardinal, ScaleChainsPastTheRangeGiveNoValue) {
    std::string chain = "deux";
    for (int i = 0; i < 40; ++i) chain += " cent";
    EXPECT_EQ(show(frcard::words_to_number(chain)), "none");
    EXPECT_EQ(show(frcard::parse(chain)), "none");
    const std::string hundreds = " cent cent cent cent cent cent cent cent cent cent";
    EXPECT_EQ(show(frcard::words_to_number("un" + hundreds + " trillions")), writeDigits(pow10(38)));
    EXPECT_EQ(show(frcard::words_to_number("deux" + hundreds + " trillions")), "none");
}

TEST(ItnFrCardinal, ReferenceSpellingsReadBack) {
    sweep(frSpell, frcard::words_to_number, frcard::parse,
          [](__int128) { return std::string("none"); });
}

TEST(ItnFrCardinal, WrittenToSpokenNumbersReadBack) {
    std::mt19937_64 rng(47);
    for (int i = 0; i < 2000; ++i) {
        const auto n = static_cast<std::int64_t>(rng() >> 1) >> (rng() % 63);
        if (n == 0) continue;
        const std::string words = wordshaper::tn::fr::number_to_words(n);
        ASSERT_EQ(show(frcard::words_to_number(words)), writeDigits(n)) << words;
    }
}

// ---------------------------------------------------------------------------------------------
// French decimals and ordinals

TEST(ItnFrDecimal, Tagger) {
    expectTable({{"trois virgule quatorze", "3,14"},
                 {"zéro virgule cinq", "0,5"},
                 {"trois virgule zéro cinq", "3,05"},
                 {"trois virgule un quatre un cinq neuf", "3,141 59"},
                 {"mille deux cent trente-quatre virgule cinq", "1 234,5"},
                 {"moins deux virgule cinq", "-2,5"},
                 {"virgule cinq", ",5"},
                 {"moins virgule cinq", "-,5"},
                 {"deux millions", "2 millions"},
                 {"deux virgule cinq millions", "2,5 millions"},
                 {"Deux Millions", "2 Millions"},
                 {"DEUX MILLIARDS", "2 MILLIARDS"},
                 {"mille deux cents millions", "1200 millions"},
                 {"deux mille", "2 mille"},
                 {"trois", "none"},
                 {"million", "none"},
                 {"mille", "none"},
                 {"trois virgule", "none"},
                 {"trois virgule bleu", "none"},
                 {"moins deux millions", "none"}},
                wordshaper::itn::fr::decimal::parse);
}

TEST(ItnFrDecimal, WholeNumbersPast64BitsGiveNoValue) {
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse_integer_part("dix trillions")), "none");
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse_integer_part("neuf trillions")), "9000000000000000000");
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse("dix trillions virgule cinq")), "none");
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse("dix trillions millions")), "none");
}

TEST(ItnFrOrdinal, StemsBecomeCardinalWords) {
    expectTable({{"cinqu", "cinq"},
                 {"neuv", "neuf"},
                 {"vingt-et-un", "vingt et un"},
                 {"dix-sept", "dix sept"},
                 {"quatre-vingt-dix", "quatre vingt dix"},
                 {"deux-cent-cinquant", "deux cent cinquante"},
                 {"deux", "deux"},
                 {"--", "--"},
                 {"", "none"}},
                wordshaper::itn::fr::ordinal::reconstruct_cardinal);
}

TEST(ItnFrOrdinal, Tagger) {
    expectTable({{"premier", "1ᵉʳ"},
                 {"première", "1ʳᵉ"},
                 {"premiers", "1ᵉʳˢ"},
                 {"premières", "1ʳᵉˢ"},
                 {"second", "2ᵈ"},
                 {"seconde", "2ᵈᵉ"},
                 {"seconds", "2ᵈˢ"},
                 {"secondes", "2ᵈᵉˢ"},
                 {"trois premiers", "3ᵉʳˢ"},
                 {"deux secondes", "2ᵈᵉˢ"},
                 {"deuxième", "2ᵉ"},
                 {"cinquième", "5ᵉ"},
                 {"neuvième", "9ᵉ"},
                 {"onzième", "11ᵉ"},
                 {"vingtième", "20ᵉ"},
                 {"centième", "100ᵉ"},
                 {"millième", "1000ᵉ"},
                 {"millionième", "1000000ᵉ"},
                 {"vingt et unième", "21ᵉ"},
                 {"vingt-et-unième", "21ᵉ"},
                 {"dix-septième", "17ᵉ"},
                 {"quatre-vingtième", "80ᵉ"},
                 {"cinquante-deuxième", "52ᵉ"},
                 {"trois-cent-cinquantième", "350ᵉ"},
                 {"deuxièmes", "2ᵉˢ"},
                 {"dix-neuvième siècle", "XIXᵉ siècle"},
                 {"vingt et unième siècle", "XXIᵉ siècle"},
                 {"Dix-Neuvième Siècle", "XIXᵉ siècle"},
                 {"premier siècle", "none"},
                 {"Cinquième", "5ᵉ"},
                 {"ième", "none"},
                 {"le premier", "none"},
                 {"unique", "none"},
                 {"dix", "none"}},
                wordshaper::itn::fr::ordinal::parse);
}

TEST(ItnFrOrdinal, CenturiesAndOrdinalsOutOfRangeGiveNoValue) {
    expectTable({{"milliardième siècle", "none"},
                 {"trillionième siècle", "none"},
                 {"millionième siècle", "none"},
                 {"trois mille neuf cent quatre-vingt-dix-neuvième siècle", "MMMCMXCIXᵉ siècle"},
                 {"quatre millième siècle", "none"},
                 {"dix trillionième", "none"},
                 {"neuf trillionième", "9000000000000000000ᵉ"},
                 {"dix trillions premiers", "none"}},
                wordshaper::itn::fr::ordinal::parse);
}

// ---------------------------------------------------------------------------------------------
// French times and letter names

TEST(ItnFrTime, Tagger) {
    expectTable({{"quatorze heures trente", "14 h 30"},
                 {"Huit Heures", "8 h"},
                 {"une heure", "1 h"},
                 {"huit heures cinq", "8 h 05"},
                 {"trois heures moins le quart", "2 h 45"},
                 {"trois heures moins dix", "2 h 50"},
                 {"une heures moins le quart", "0 h 45"},
                 {"midi", "12 h"},
                 {"midi moins le quart", "11 h 45"},
                 {"midi moins dix", "11 h 50"},
                 {"midi et demi", "none"},
                 {"minuit", "0 h"},
                 {"minuit dix", "0 h 10"},
                 {"minuit soixante", "none"},
                 {"trois heures et demie", "3 h 30"},
                 {"trois heures et trois quarts", "3 h 45"},
                 {"trois heures et demie de l'après-midi", "15 h 30"},
                 {"huit heures du soir", "20 h"},
                 {"huit heures du matin", "8 h"},
                 {"huit heures vingt du soir", "20 h 20"},
                 {"quatorze heures du soir", "14 h"},
                 {"vingt-quatre heures", "none"},
                 {"huit heures et quart", "none"},
                 {"huit", "none"},
                 {"heures", "none"}},
                wordshaper::itn::fr::time::parse);
}

TEST(ItnFrTime, ClockValuesOutsideTheDayGiveNoValue) {
    expectTable({{"trois heures moins soixante-dix", "none"},
                 {"trois heures moins soixante", "none"},
                 {"trois heures moins cinquante-neuf", "2 h 01"},
                 {"vingt-cinq heures moins dix", "none"},
                 {"vingt-cinq heures moins le quart", "none"},
                 {"vingt-quatre heures moins le quart", "23 h 45"},
                 {"midi moins soixante-dix", "none"},
                 {"trois heures soixante", "none"},
                 {"dix trillions heures", "none"}},
                wordshaper::itn::fr::time::parse);
}

TEST(ItnFrWord, LetterNames) {
    expectTable({{"bé cé dé", "BCD"},
                 {"A Bé", "AB"},
                 {"double vé double vé double vé", "WWW"},
                 {"i grec o", "YO"},
                 {"i i", "II"},
                 {"zède ixe", "ZX"},
                 {"bé", "none"},
                 {"bé chat", "none"},
                 {"double", "none"},
                 {"a double", "none"},
                 {"", "none"}},
                wordshaper::itn::fr::word::parse);
}

// ---------------------------------------------------------------------------------------------
// French measures and money

TEST(ItnFrMeasure, Tagger) {
    expectTable({{"cinq kilomètres par heure", "5 km/h"},
                 {"cent par kilomètre carré", "100 /km²"},
                 {"moins dix degrés celsius", "-10 °C"},
                 {"deux mille cinq cents mètres", "2 500 m"},
                 {"trois virgule cinq litres", "3,5 l"},
                 {"Vingt Kilogrammes", "20 kg"},
                 {"zéro degré", "0 °"},
                 {"dix mètres carrés", "10 m²"},
                 {"cinquante pourcent", "50 %"},
                 {"kilomètres", "none"},
                 {"beaucoup de mètres", "none"},
                 {"moins cinq par heure", "none"},
                 {"cinq chats", "none"}},
                wordshaper::itn::fr::measure::parse);
}

TEST(ItnFrMeasure, AmountsPast64BitsGiveNoValue) {
    expectTable({{"dix trillions mètres", "none"},
                 {"neuf trillions mètres", "9 000 000 000 000 000 000 m"},
                 {"dix trillions par heure", "none"},
                 {"moins dix trillions degrés", "none"}},
                wordshaper::itn::fr::measure::parse);
}

TEST(ItnFrMoney, Tagger) {
    expectTable({{"cinq euros et cinquante centimes", "5,50 €"},
                 {"cinq euros et cinq centimes", "5,05 €"},
                 {"cinq euros cinquante", "5,50 €"},
                 {"cinq euros et cinquante", "5,50 €"},
                 {"un euro", "1 €"},
                 {"mille euros", "1 000 €"},
                 {"Trois Dollars", "3 $"},
                 {"dix livres et cinq pence", "10,05 £"},
                 {"cinquante centimes", "0,50 €"},
                 {"cent centimes", "none"},
                 {"deux millions d'euros", "2 millions d'euros"},
                 {"deux-millions d'euros", "2 millions d'euros"},
                 {"trois milliards de dollars", "3 milliards de dollars"},
                 {"cinq francs suisses et vingt centimes", "5,20 CHF"},
                 {"deux virgule cinq euros", "2,5 €"},
                 {"cent yens", "100 ¥"},
                 {"euros", "none"},
                 {"beaucoup d'euros", "none"}},
                wordshaper::itn::fr::money::parse);
}

TEST(ItnFrMoney, MinorAmountsOfAHundredOrMoreAreRefused) {
    expectTable({{"cinq euros cent cinquante", "none"},
                 {"cinq euros et cent cinquante centimes", "none"},
                 {"cinq euros et cent cinquante", "none"},
                 {"cinq euros quatre-vingt-dix-neuf", "5,99 €"},
                 {"cinq euros zéro", "5,00 €"},
                 {"dix trillions d'euros", "10 trillions d'euros"},
                 {"dix trillions euros", "none"}},
                wordshaper::itn::fr::money::parse);
}

// ---------------------------------------------------------------------------------------------
// French dates

TEST(ItnFrDate, Tagger) {
    expectTable({{"premier janvier deux mille vingt", "1ᵉʳ janvier 2020"},
                 {"quatorze juillet", "14 juillet"},
                 {"trente et un décembre", "31 décembre"},
                 {"Deux Août mille neuf cent quatre-vingt-dix", "2 août 1990"},
                 {"le quatorze juillet", "none"},
                 {"deux maisons", "none"},
                 {"trois mars mai", "none"},
                 {"quatorze juillet dix trillions", "none"},
                 {"dix trillions juillet", "none"},
                 {"quatorze", "none"}},
                wordshaper::itn::fr::date::parse);
}

// ---------------------------------------------------------------------------------------------
// French fractions

TEST(ItnFrFraction, Tagger) {
    expectTable({{"demi", "1/2"},
                 {"un demi", "1/2"},
                 {"trois quarts", "3/4"},
                 {"Trois Huitièmes", "3/8"},
                 {"deux dix-septièmes", "2/17"},
                 {"cinq centième", "5/100"},
                 {"deux et demi", "2 1/2"},
                 {"un et un quart", "1 1/4"},
                 {"vingt et un", "none"},
                 {"zéro tiers", "none"},
                 {"trois et quart", "none"},
                 {"deux tier", "none"},
                 {"deux tiers", "2/3"},
                 {"tiers", "none"}},
                wordshaper::itn::fr::fraction::parse);
}

// ---------------------------------------------------------------------------------------------
// French telephone numbers

TEST(ItnFrTelephone, Tagger) {
    expectTable({{"zéro six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
                 {"six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
                 {"zéro un double deux trois quatre", "01 22 34"},
                 {"Zéro Un Triple Deux trois", "01 22 23"},
                 {"zéro un deux trois quatre cinq six", "01 23 45 6"},
                 {"un deux trois", "none"},
                 {"cent", "none"},
                 {"vingt et un deux trois quatre", "none"},
                 {"vingt-et-un deux trois quatre cinq", "21 23 45"},
                 {"double chat un deux trois quatre", "none"},
                 {"", "none"}},
                wordshaper::itn::fr::telephone::parse);
}

// ---------------------------------------------------------------------------------------------
// French electronic addresses

TEST(ItnFrElectronic, Tagger) {
    expectTable({{"jean point dupont arobase x point y", "jean.dupont@x.y"},
                 {"jean sous-tiret dupont at x point y", "jean_dupont@x.y"},
                 {"jean tiret du bas dupont arobase x point y", "jean_dupont@x.y"},
                 {"jean tiret dupont arobase exemple point fr", "jean-dupont@exemple.fr"},
                 {"Jean Dix arobase x point y", "jeandix@x.y"},
                 {"jean deux arobase x arobase y", "jean2@xarobasey"},
                 {"arobase x point y", "none"},
                 {"jean arobase", "none"},
                 {"jean point dupont", "none"}},
                wordshaper::itn::fr::electronic::parse);
}

// ---------------------------------------------------------------------------------------------
// French whitelist and punctuation

TEST(ItnFrWhitelist, Tagger) {
    expectTable({{"Madame", "Mᵐᵉ"},
                 {" docteur ", "Dʳ"},
                 {"MESDEMOISELLES", "none"},
                 {"mademoiselles", "Mˡˡᵉˢ"},
                 {"madame dupont", "none"}},
                wordshaper::itn::fr::whitelist::parse);
}

TEST(ItnFrPunctuation, Tagger) {
    expectTable({{"point", "."},
                 {"point virgule", ";"},
                 {"point final", "none"},
                 {"point d'interrogation", "?"},
                 {"point dinterrogation", "?"},
                 {"point d\u2019interrogation", "none"},
                 {"Guillemet Ouvrant", "«"},
                 {"Parenthèse fermante", ")"},
                 {"égal", "="}},
                wordshaper::itn::fr::punctuation::parse);
}

// ---------------------------------------------------------------------------------------------
// Sentences

TEST(ItnDeFrSentences, MixedClassesThroughTheDriver) {
    const std::vector<std::pair<std::string, std::string>> german = {
        {"es kostet fünf euro fünfzig", "es kostet €5,50"},
        {"wir treffen uns um viertel vor drei", "wir treffen uns um 02:45 Uhr"},
        {"am dritter märz zweitausendzwanzig", "am 3. Mär. 2020"},
        {"das sind zwei kilometer", "das sind 2 km"},
        {"zum beispiel Doktor Müller", "z.B. Doktor Müller"},
        {"drei komma eins vier und drei viertel", "3,14 und 3/4"}};
    for (const auto& [in, out] : german) EXPECT_EQ(normalize(in, "de"), out) << in;
    const std::vector<std::pair<std::string, std::string>> french = {
        {"ça coûte cinq euros et cinquante centimes", "ça coûte 5,50 €"},
        {"rendez-vous à quatorze heures trente", "rendez-vous à 14 h 30"},
        {"le dix-neuvième siècle", "le XIXᵉ siècle"},
        {"il fait moins dix degrés celsius", "il fait -10 °C"},
        {"trois virgule quatorze", "3,14"}};
    for (const auto& [in, out] : french) EXPECT_EQ(normalize(in, "fr"), out) << in;
}

TEST(ItnDeFrSentences, FrenchNumberBeforeAWord) {
    // The driver's two-word rule writes a French number of 10 or more before any word.
    EXPECT_EQ(normalize("vingt-deux chats", "fr"), "22 chats");
    EXPECT_EQ(normalize("deux chats", "fr"), "deux chats");
}

TEST(ItnDeFrFuzz, GeneratedInputsThroughEveryTagger) {
    const std::vector<std::string> seeds = {
        "dreihundertfünfundzwanzigtausend", "fünf euro fünfzig", "viertel vor drei u t c",
        "dritter märz zweitausendzwanzig", "zwei drei viertel", "Doktor Müller", "zehn nach acht",
        "quatre-vingt-dix-sept", "cinq euros et cinquante centimes", "quatorze heures trente",
        "dix-neuvième siècle", "trois virgule quatorze", "double vé i grec", "moins dix degrés",
        "ẞ", "İ", " ", "-", "komma", "virgule", "minus", "moins", "hundert", "cent"};
    std::mt19937_64 rng(50);
    int results = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string text = seeds[rng() % seeds.size()];
        const int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 4) {
                case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
                case 1: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
                case 2: text.insert(at, seeds[rng() % seeds.size()]); break;
                default: text = text.substr(at); break;
            }
        }
        results += wordshaper::itn::defr::fuzzing::runAll(text);
    }
    for (int i = 0; i < 500; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() % 256);
        results += wordshaper::itn::defr::fuzzing::runAll(bytes);
    }
    EXPECT_GT(results, 0);
}

TEST(ItnDeFrSentences, CardinalsInSentences) {
    EXPECT_EQ(normalize("es waren dreihundertfünfundzwanzigtausend leute da", "de"),
              "es waren 325000 leute da");
    EXPECT_EQ(normalize("ich habe drei katzen", "de"), "ich habe drei katzen");
    EXPECT_EQ(normalize("il y a quatre-vingt-dix-sept personnes", "fr"),
              "il y a 97 personnes");
    EXPECT_EQ(normalize("j'ai deux chats", "fr"), "j'ai deux chats");
}

}  // namespace
