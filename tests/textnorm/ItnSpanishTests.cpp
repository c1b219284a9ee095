// The Spanish spoken-to-written taggers: one table of cases per tagger, the faults they must not
// have, a reference speller's round trip through the number reader, and whole sentences through
// the C interface.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnSpanishTargets.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"
#include "textnorm/itn/es/Date.hpp"
#include "textnorm/itn/es/Decimal.hpp"
#include "textnorm/itn/es/Electronic.hpp"
#include "textnorm/itn/es/Fraction.hpp"
#include "textnorm/itn/es/Measure.hpp"
#include "textnorm/itn/es/Money.hpp"
#include "textnorm/itn/es/Ordinal.hpp"
#include "textnorm/itn/es/Telephone.hpp"
#include "textnorm/itn/es/Time.hpp"
#include "textnorm/itn/es/Whitelist.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace {

namespace cardinal = wordshaper::itn::es::cardinal;
namespace date = wordshaper::itn::es::date;
namespace decimal = wordshaper::itn::es::decimal;
namespace electronic = wordshaper::itn::es::electronic;
namespace fraction = wordshaper::itn::es::fraction;
namespace measure = wordshaper::itn::es::measure;
namespace money = wordshaper::itn::es::money;
namespace ordinal = wordshaper::itn::es::ordinal;
namespace clock = wordshaper::itn::es::time;
namespace telephone = wordshaper::itn::es::telephone;
namespace whitelist = wordshaper::itn::es::whitelist;
using wordshaper::itn::writeDigits;

std::string show(const std::optional<__int128>& v) { return v ? writeDigits(*v) : "none"; }
std::string show(const std::optional<std::string>& v) { return v ? *v : "none"; }

struct Case {
    std::string input;
    std::string expected;  // "none" for no result
};

template <class F>
void expectTable(const std::vector<Case>& cases, F&& f) {
    for (const auto& c : cases) EXPECT_EQ(show(f(c.input)), c.expected) << "input: " << c.input;
}

std::string normalizeEs(const std::string& text) {
    char* out = vesk_normalize_sentence_lang(text.c_str(), "es");
    if (out == nullptr) return "<null>";
    std::string result(out);
    vesk_free_string(out);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Reference speller: Spanish words of a value below 10^30, written from the number words' own
// tables (long scale; "mil millones" for a thousand millions).

std::string below100(unsigned n) {
    static const char* const kOnes[] = {
        "cero",       "uno",        "dos",        "tres",         "cuatro",      "cinco",
        "seis",       "siete",      "ocho",       "nueve",        "diez",        "once",
        "doce",       "trece",      "catorce",    "quince",       "dieciséis",   "diecisiete",
        "dieciocho",  "diecinueve", "veinte",     "veintiuno",    "veintidós",   "veintitrés",
        "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
    static const char* const kTens[] = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                        "setenta", "ochenta",  "noventa"};
    if (n < 30) return kOnes[n];
    std::string out = kTens[n / 10 - 3];
    if (n % 10 != 0) out += std::string(" y ") + kOnes[n % 10];
    return out;
}

std::string below1000(unsigned n) {  // 1 to 999
    static const char* const kHundreds[] = {"",           "ciento",      "doscientos",
                                            "trescientos", "cuatrocientos", "quinientos",
                                            "seiscientos", "setecientos", "ochocientos",
                                            "novecientos"};
    if (n == 100) return "cien";
    std::string out;
    if (n >= 100) out = kHundreds[n / 100];
    if (n % 100 != 0) out += (out.empty() ? "" : " ") + below100(n % 100);
    return out;
}

std::string below1000000(unsigned n) {  // 1 to 999,999
    std::string out;
    const unsigned thousands = n / 1000, rest = n % 1000;
    if (thousands == 1) out = "mil";
    else if (thousands > 1) out = below1000(thousands) + " mil";
    if (rest != 0) out += (out.empty() ? "" : " ") + below1000(rest);
    return out;
}

std::string spell(unsigned __int128 n) {
    if (n == 0) return "cero";
    static const char* const kSingular[] = {"millón", "billón", "trillón", "cuatrillón"};
    static const char* const kPlural[] = {"millones", "billones", "trillones", "cuatrillones"};
    unsigned groups[5];
    for (unsigned& g : groups) {
        g = static_cast<unsigned>(n % 1000000);
        n /= 1000000;
    }
    std::string out;
    for (int i = 4; i >= 1; --i) {
        if (groups[i] == 0) continue;
        if (!out.empty()) out += " ";
        out += groups[i] == 1 ? std::string("un ") + kSingular[i - 1]
                              : below1000000(groups[i]) + " " + kPlural[i - 1];
    }
    if (groups[0] != 0) out += (out.empty() ? "" : " ") + below1000000(groups[0]);
    return out;
}

void expectRoundTrip(unsigned __int128 n) {
    const std::string words = spell(n);
    const auto value = cardinal::words_to_number(words);
    ASSERT_TRUE(value.has_value()) << words;
    ASSERT_EQ(writeDigits(*value), writeDigits(static_cast<__int128>(n))) << words;
    const auto written = cardinal::parse(words);
    const std::string expected = n < 10 ? words : writeDigits(static_cast<__int128>(n));
    ASSERT_EQ(show(written), expected) << words;
}

// ---------------------------------------------------------------------------------------------
// Number words

TEST(ItnEsCardinal, WordsToNumber) {
    expectTable({{"doscientos treinta y cuatro mil quinientos", "234500"},
                 {"dos millones trescientos mil", "2300000"},
                 {"mil", "1000"},
                 {"millón", "1000000"},
                 {"tres veinte", "23"},
                 {"cien cien", "200"},
                 {"dos mil millones", "2000000000"},
                 {"tres mil billones", "3000000000000000"},
                 {"cuatro mil trillones", "4000000000000000000000"},
                 {"un cuatrillón", "1000000000000000000000000"},
                 {"veintiún mil", "21000"},
                 {"doscientas una", "201"},
                 {" \xC2\xA0 cero ", "0"},
                 {"cero", "0"},
                 {"cero cero", "none"},
                 {"y", "none"},
                 {"", "none"},
                 {"   ", "none"},
                 {"Dos", "none"},
                 {"dieciseis", "none"},
                 {"dos gatos", "none"}},
                cardinal::words_to_number);
}

TEST(ItnEsCardinal, ValuesBeyond128BitsGiveNothing) {
    // "mil" multiplies the open group: thirteen of them would pass 2^127.
    std::string thirteen = "mil";
    for (int i = 1; i < 13; ++i) thirteen += " mil";
    EXPECT_EQ(show(cardinal::words_to_number(thirteen)), "none");
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil mil mil mil mil mil mil mil mil")),
              "1" + std::string(36, '0'));
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil cuatrillones")),
              "1" + std::string(36, '0'));
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil mil cuatrillones")), "none");
    EXPECT_EQ(show(cardinal::parse("menos " + thirteen)), "none");
}

TEST(ItnEsCardinal, WordToDigitAndHeavyStructure) {
    EXPECT_EQ(cardinal::word_to_digit("cero"), 0);
    EXPECT_EQ(cardinal::word_to_digit("un"), 1);
    EXPECT_EQ(cardinal::word_to_digit("una"), 1);
    EXPECT_EQ(cardinal::word_to_digit("dos"), 2);
    EXPECT_EQ(cardinal::word_to_digit("nueve"), 9);
    EXPECT_FALSE(cardinal::word_to_digit("diez"));
    EXPECT_FALSE(cardinal::word_to_digit(" dos"));
    EXPECT_TRUE(cardinal::contains_heavy_structure("dos\tmillones"));
    EXPECT_TRUE(cardinal::contains_heavy_structure("ciento dos"));
    EXPECT_FALSE(cardinal::contains_heavy_structure("veinte treinta"));
    EXPECT_FALSE(cardinal::contains_heavy_structure("milla"));
}

TEST(ItnEsCardinal, Tagger) {
    expectTable({{"cero", "cero"},
                 {"Dos", "dos"},
                 {"un", "1"},
                 {"diez", "10"},
                 {"mil", "1000"},
                 {"menos cinco", "-5"},
                 {"menos cero", "-0"},
                 {"un millón", "1000000"},
                 {"dos mil millones", "2000000000"},
                 {"ciento veinte mil trescientos cuarenta y cinco", "120345"},
                 {"veinte treinta cuarenta cincuenta", "none"},
                 {"veinte treinta cuarenta", "90"},
                 {"dos tres", "none"},
                 {"treinta y dos", "32"},
                 {"Treinta Y Dos", "32"},
                 {"entre cinco y diez", "entre 5 y 10"},
                 {"entre veinte y cinco y treinta", "entre 20 y 35"},
                 {"entre y cinco", "none"},
                 {"entre cinco y gatos", "none"},
                 {", veinte", ", 20"},
                 {", dos", ", dos"},
                 {", gatos", "none"},
                 {"", "none"},
                 {"gatos", "none"},
                 {"treinta gatos", "none"},
                 {"y veinte", "20"},
                 {"Veintidós", "22"},
                 {"DIECISÉIS", "16"}},
                cardinal::parse);
}

TEST(ItnEsCardinal, ReferenceSpellingsReadBack) {
    for (unsigned n = 0; n <= 1000000; ++n) expectRoundTrip(n);
    std::mt19937_64 rng(51);
    unsigned __int128 limit = 1;
    for (int i = 0; i < 24; ++i) limit *= 10;
    for (int i = 0; i < 20000; ++i) {
        const unsigned __int128 wide =
            (static_cast<unsigned __int128>(rng()) << 64) | static_cast<unsigned __int128>(rng());
        expectRoundTrip(wide % limit);
    }
}

TEST(ItnEsCardinal, WrittenToSpokenSpellingsNeverReadAsAnotherValue) {
    // The written-to-spoken reader spells without accents ("dieciseis", "millon"), which these
    // tables do not hold by design: such a spelling reads as nothing, every other one reads back.
    const std::vector<std::string> unaccented = {"dieciseis", "veintidos", "veintitres",
                                                 "veintiseis", "millon",   "billon",
                                                 "trillon"};
    const auto check = [&](std::int64_t v) {
        const std::string words = wordshaper::tn::es::number_to_words(v);
        const auto value = cardinal::words_to_number(words);
        bool accentless = false;
        for (const auto& u : unaccented) {
            for (std::size_t at = words.find(u); at != std::string::npos; at = words.find(u, at + 1)) {
                const std::size_t end = at + u.size();
                if ((at == 0 || words[at - 1] == ' ') && (end == words.size() || words[end] == ' '))
                    accentless = true;
            }
        }
        if (accentless) ASSERT_FALSE(value.has_value()) << words;
        else ASSERT_EQ(show(value), writeDigits(v)) << words;
    };
    for (std::int64_t v = 0; v <= 100000; ++v) check(v);
    std::mt19937_64 rng(47);
    for (int i = 0; i < 2000; ++i) check(static_cast<std::int64_t>(rng() >> 1));
}

// ---------------------------------------------------------------------------------------------
// Decimals

TEST(ItnEsDecimal, Tagger) {
    expectTable({{"tres coma catorce", "3,14"},
                 {"cero coma cinco", "0,5"},
                 {"cinco coma cero cinco", "5,05"},
                 {"dos punto cinco", "2.5"},
                 {"punto cinco", ".5"},
                 {"menos dos coma cinco", "-2,5"},
                 {"menos punto cinco", "-.5"},
                 {"menos dos millones", "-2 millones"},
                 {"uno coma cinco millones", "1,5 millones"},
                 {"dos coma cinco cuatrillones", "2,5 cuatrillones"},
                 {"dos millones", "2 millones"},
                 {"Dos Millones", "2 millones"},
                 {"veinte y dos millones", "22 millones"},
                 {"dos mil millones", "2000 millones"},
                 {"dos cuatrillones", "2 cuatrillones"},
                 {"cinco coma ciento veinte", "5,120"},
                 {"cinco coma treinta y dos", "5,32"},
                 {"cinco coma trescientos y cinco", "5,305"},
                 {"cinco coma ciento cero", "5,1000"},
                 {"cinco coma ciento treinta y dos", "5,132"},
                 {"cinco coma catorce quince noventa y dos", "5,141592"},
                 {"cinco coma", "none"},
                 {"coma cinco", "none"},
                 {"cinco coma veintiuna", "none"},
                 {"uno coma dos coma tres", "none"},
                 {"millones", "none"},
                 {"gatos millones", "none"},
                 {"tres gatos millones", "none"},
                 {"cinco", "none"},
                 {"", "none"}},
                decimal::parse);
}

TEST(ItnEsDecimal, DecimalPartAndScaleSuffix) {
    expectTable({{"cero cinco", "05"},
                 {"una", "none"},
                 {"cero", "0"},
                 {"", "none"},
                 {"y", "none"},
                 {"treinta y", "none"},  // "y" without a unit is no word of a decimal part
                 {"treinta y uno cero", "310"}},
                decimal::parse_decimal_part);
    auto [rest, scale] = decimal::extract_scale_suffix(" cinco cuatrillones ");
    EXPECT_EQ(rest, "cinco");
    EXPECT_EQ(show(scale), "cuatrillones");
    std::tie(rest, scale) = decimal::extract_scale_suffix("cinco");
    EXPECT_EQ(rest, "cinco");
    EXPECT_FALSE(scale);
}

// ---------------------------------------------------------------------------------------------
// Fractions

TEST(ItnEsFraction, Tagger) {
    expectTable({{"tres cuartos", "3/4"},
                 {"dos tercios", "2/3"},
                 {"un quinto", "1/5"},
                 {"una octava", "none"},
                 {"cinco octavos", "5/8"},
                 {"siete décimos", "7/10"},
                 {"Siete Décimos", "7/10"},
                 {"un medio", "un medio"},
                 {"Un Medio", "un medio"},
                 {"medio", "medio"},
                 {"una cuarta", "una cuarta"},
                 {"dos medios", "2/2"},
                 {"menos tres cuartos", "-3/4"},
                 {"dos y tres cuartos", "2 3/4"},
                 {"menos dos y un quinto", "-2 1/5"},
                 {"treinta y dos quintos", "30 2/5"},
                 {"tres onceavos", "3/11"},
                 {"un treintaidosavo", "none"},
                 {"un treintaiunavo", "1/31"},
                 {"un cientodosavo", "1/102"},
                 {"dos cienunavos", "2/101"},
                 {"tres cuarentiunavos", "3/41"},
                 {"tres centavos", "none"},
                 {"quinto", "none"},
                 {"tres gatos", "none"},
                 {"gatos cuartos", "none"},
                 {"", "none"}},
                fraction::parse);
    EXPECT_EQ(show(fraction::parse_simple_fraction("veinte vigésimos")), "20/20");
    EXPECT_EQ(show(fraction::parse_denom_unit("una")), "1");
    EXPECT_EQ(show(fraction::parse_denom_unit("diez")), "none");
}

// ---------------------------------------------------------------------------------------------
// Money

TEST(ItnEsMoney, Tagger) {
    expectTable({{"cinco dólares", "$5"},
                 {"un dólar", "$1"},
                 {"cinco pesos mexicanos", "Mex$5"},
                 {"cinco pesos", "$5"},
                 {"cinco quetzales", "q5"},
                 {"diez dólares estadounidenses", "US$10"},
                 {"tres yenes", "¥3"},
                 {"cuatro pesetas", "₧4"},
                 {"dos colones", "₡2"},
                 {"siete wones", "₩7"},
                 {"Cinco Euros", "€5"},
                 {"cinco euros con cincuenta céntimos", "€5,50"},
                 {"cinco dólares y cinco centavos", "$5,05"},
                 {"cinco dólares cincuenta", "$5,50"},
                 {"cinco euros con cinco", "€5,05"},
                 {"cinco dólares y tres dólares", "$5 y $3"},
                 {"dos millones de euros", "€2 millones"},
                 {"un millón de dólares", "$1 millón"},
                 {"uno punto cinco millones de dólares", "$1.5 millones"},
                 {"tres billones de pesos", "$3 billones"},
                 {"dos mil dólares", "$2000"},
                 {"doscientos mil euros", "€200000"},
                 {"cincuenta centavos", "$0,50"},
                 {"veinte céntimos", "€0,20"},
                 {"diez chones", "₩0,10"},
                 {"dólares", "none"},
                 {"cinco", "none"},
                 {"cinco libras", "none"},
                 {"muchos dólares", "none"},
                 {"", "none"}},
                money::parse);
}

TEST(ItnEsMoney, SubunitCountsOfAHundredOrMoreAreNoSubunits) {
    expectTable({{"ciento cincuenta centavos", "none"},
                 {"cinco dólares ciento cincuenta", "none"},
                 {"cinco euros con ciento cincuenta céntimos", "none"},
                 {"cinco euros con ciento cincuenta", "none"},
                 {"doscientos chones", "none"},
                 {"cinco dólares noventa y nueve", "$5,99"}},
                money::parse);
}

// ---------------------------------------------------------------------------------------------
// Times

TEST(ItnEsTime, Tagger) {
    expectTable({{"las tres y cuarto", "las 3:15"},
                 {"la una y media", "la 1:30"},
                 {"las tres y diez", "las 3:10"},
                 {"las tres con diez", "las 3:10"},
                 {"las tres quince", "las 3:15"},
                 {"Las Tres Y Cuarto", "las 3:15"},
                 {"las diez menos cinco", "las 9:55"},
                 {"la una menos cuarto", "las 0:45"},
                 {"las dos menos cuarto", "la 1:45"},
                 {"cinco para las tres", "las 2:55"},
                 {"cuarto para las doce", "las 11:45"},
                 {"cinco para las cero", "las 23:55"},
                 {"cinco para las una", "las 0:55"},
                 {"tres y media de la tarde", "3:30 p.m."},
                 {"las tres de la tarde", "las 3:00 p.m."},
                 {"las dos y veinte de la mañana", "las 2:20 a.m."},
                 {"las ocho pe eme u t c más dos", "las 8:00 p.m. UTC+2"},
                 {"las ocho a eme u t c menos cinco", "las 8:00 a.m. UTC-5"},
                 {"las tres y veinte u t c más uno", "las 3:20 UTC+1"},
                 {"las veinticinco y cuarto", "las 25:15"},
                 {"las tres", "none"},
                 {"las tres y cero", "las 3"},
                 {"las tres y setenta", "none"},
                 {"las tres sesenta", "none"},
                 {"tres y cuarto", "none"},
                 {"las gatos y cuarto", "none"},
                 {"la", "none"},
                 {"", "none"}},
                clock::parse);
}

TEST(ItnEsTime, HoursBeyond64BitsGiveNothing) {
    // The reader's 128-bit value is never cut to its low bits, and H × 60 − M is checked.
    expectTable({{"las un cuatrillón y cuarto", "none"},
                 {"las un cuatrillón", "none"},
                 {"cinco para las un trillón", "none"},
                 {"las un trillón menos cinco", "none"},
                 {"las dos menos un cuatrillón", "none"},
                 {"un cuatrillón para las dos", "none"},
                 {"las trillón de la tarde", "las 1000000000000000000:00 p.m."},
                 {"las cuatrillón de la tarde", "none"}},
                clock::parse);
    EXPECT_FALSE(clock::parse_hour_word("dieciocho trillones"));
    EXPECT_EQ(clock::parse_minutes_before(" un cuarto "), 15);
    EXPECT_EQ(clock::format_time("las", 3, -5, std::nullopt, std::nullopt), "las 3");
}

// ---------------------------------------------------------------------------------------------
// Measures

TEST(ItnEsMeasure, Tagger) {
    expectTable({{"cinco kilómetros", "5 km"},
                 {"un kilómetro", "1 km"},
                 {"una hora", "1 h"},
                 {"cien kilómetros por hora", "100 kph"},
                 {"sesenta millas por hora", "60 mph"},
                 {"dos metros cúbicos", "2 m³"},
                 {"cincuenta por ciento", "50 %"},
                 {"cinco grados celsius", "5 ° C"},
                 {"cinco grados farenheit", "5 ° F"},
                 {"cinco mililitros", "5 ml"},
                 {"cinco litros", "5 l"},
                 {"diez millas", "10 mi"},
                 {"menos cinco grados", "-5 °"},
                 {"Cinco Kilos", "5 kg"},
                 {"dos kilómetros y medio", "2 1/2 km"},
                 {"dos y medio kilómetros", "2 1/2 km"},
                 {"menos dos litros y medio", "-2 1/2 l"},
                 {"una hora y media", "1 1/2 h"},
                 {"tres coma catorce metros", "3,14 m"},
                 {"menos tres coma catorce metros", "-3,14 m"},
                 {"tres cuartos de kilómetro", "3/4 km"},
                 {"un cuarto de kilómetro", "un cuarto km"},
                 {"dos más tres es igual a cinco", "2 + 3 = 5"},
                 {"cinco menos dos es igual a tres", "5 - 2 = 3"},
                 {"cinco por dos es igual a diez", "none"},
                 {"cinco manzanas", "none"},
                 {"manzanas kilómetros", "none"},
                 {"kilómetros", "none"},
                 {"", "none"}},
                measure::parse);
}

// ---------------------------------------------------------------------------------------------
// Dates

TEST(ItnEsDate, Tagger) {
    expectTable({{"cinco de mayo", "5 de mayo"},
                 {"primero de enero", "1 de enero"},
                 {"el primero de mayo", "el 1 de mayo"},
                 {"lunes cinco de mayo", "lunes 5 de mayo"},
                 {"Miércoles Diez De Diciembre", "miércoles 10 de diciembre"},
                 {"cinco de mayo de dos mil veinte", "5 de mayo de 2020"},
                 {"veintiuno de septiembre de mil novecientos noventa y nueve",
                  "21 de septiembre de 1999"},
                 {"siglo veintiuno", "siglo xxi"},
                 {"siglo tres mil novecientos noventa y nueve", "siglo mmmcmxcix"},
                 {"siglo cero", "none"},
                 {"siglo cuatro mil", "none"},
                 {"quinientos antes de Cristo", "500 a. c."},
                 {"el lunes cinco de mayo", "none"},
                 {"el cinco de mayo de dos mil veinte", "none"},
                 {"treinta y dos de mayo", "32 de mayo"},
                 {"cinco de gatos", "none"},
                 {"gatos de mayo", "none"},
                 {"", "none"}},
                date::parse);
    EXPECT_EQ(show(date::parse_day(" primer ")), "1");
}

// ---------------------------------------------------------------------------------------------
// Ordinals

TEST(ItnEsOrdinal, Tagger) {
    expectTable({{"décimo", "10.º"},
                 {"Décima", "10.ª"},
                 {"decimoprimer", "11.ᵉʳ"},
                 {"vigesimosegunda", "22.ª"},
                 {"centésimo", "100.º"},
                 {"primero", "primero"},
                 {"Segunda", "segunda"},
                 {"vigesimoprimero", "none"},
                 {"vigésimo primero", "21.º"},
                 {"vigésima primera", "21.ª"},
                 {"vigésimo tercer", "23.ᵉʳ"},
                 {"décimo tercero", "13.º"},
                 {"centésimo vigésimo quinto", "125.º"},
                 {"primero segundo", "3.º"},
                 {"vigésimo siglo", "none"},
                 {"(a) décimo", "(a) 10.º"},
                 {"(a) vigésima primera", "(a) 21.ª"},
                 {"(a) primero", "none"},
                 {"(a décimo", "none"},
                 {"()", "none"},
                 {"", "none"}},
                ordinal::parse);
}

// ---------------------------------------------------------------------------------------------
// Whitelist

TEST(ItnEsWhitelist, Tagger) {
    expectTable({{"Señora", "Sra."},
                 {"ustedes", "Uds."},
                 {"estados unidos", "EE. UU."},
                 {"Estados Unidos", "EE. UU."},
                 {"por ejemplo", "p.ej."},
                 {"señor garcía", "Sr. garcía"},
                 {"el doctor", "el Dr."},
                 {"la doctora", "la Dra."},
                 {"el señor, usted", "el Sr., usted"},
                 {"usted y el doctor", "usted y el Dr."},
                 {"etcétera.", "etc.."},
                 {"doctores", "none"},
                 {"señores", "none"},
                 {"ustedesx", "none"},
                 {"xdoctor doctor", "xdoctor Dr."},
                 {"gatos", "none"},
                 {"", "none"}},
                whitelist::parse);
}

// ---------------------------------------------------------------------------------------------
// Telephone numbers

TEST(ItnEsTelephone, Tagger) {
    expectTable({{"cinco cinco cinco uno dos tres cuatro", "555-1234"},
                 {"triple cinco uno dos tres cuatro", "555-1234"},
                 {"seis uno dos tres cuatro cinco seis siete", "6123-4567"},
                 {"nueve uno dos tres cuatro cinco seis siete ocho", "912-345-678"},
                 {"nueve uno dos tres cuatro cinco seis siete ocho cero", "912-345-6780"},
                 {"treinta y cuatro cincuenta y seis", "3456"},
                 {"veinte treinta cuarenta", "203040"},
                 {"más treinta y cuatro seis uno dos tres cuatro cinco seis siete ocho",
                  "+34-612-345-678"},
                 {"más tres cuatro seis uno dos tres cuatro cinco seis siete ocho",
                  "+3-461-234-5678"},
                 {"más cuarenta y cuatro triple dos", "+44-222"},
                 {"más trescientos cincuenta y uno triple dos", "+350-1222"},
                 {"cinco cinco cinco uno dos tres cuatro extensión doce", "555-1234 ext. 12"},
                 {"cinco cinco extensión", "none"},
                 {"extensión doce", "none"},
                 {"cien doce", "none"},
                 {"cinco", "none"},
                 {"más uno", "none"},
                 {"más gatos uno", "none"},
                 {"triple gatos", "none"},
                 {"cinco gatos", "none"},
                 {"", "none"}},
                telephone::parse);
}

// ---------------------------------------------------------------------------------------------
// Electronic addresses

TEST(ItnEsElectronic, Tagger) {
    expectTable({{"ana arroba ce punto de", "ana@c.d"},
                 {"ana uno dos tres arroba ce punto de", "ana123@c.d"},
                 {"doble ve doble ve doble ve punto ce punto de", "www.c.d"},
                 {"hache te te pe ese dos puntos barra barra ce punto de", "https://c.d"},
                 {"i griega arroba ce punto de", "y@c.d"},
                 {"Ana Arroba Ejemplo Punto Com", "ana@ejemplo.com"},
                 {"ana guion b arroba ce punto de", "ana-b@c.d"},
                 {"ana , arroba ce", "ana@c"},
                 {"ce punto de", "none"},
                 {"ana arroba", "none"},
                 {"ana signo igual uno", "none"},
                 {"ana arroba signo de interrogación", "ana@?"},
                 {"", "none"}},
                electronic::parse);
}

// ---------------------------------------------------------------------------------------------
// Sentences through the C interface

TEST(ItnEsSentences, ChainOrderDecides) {
    const std::vector<Case> cases = {
        {"tengo dos millones de razones", "tengo 2 millones de razones"},
        {"pi vale tres coma catorce", "pi vale 3,14"},
        {"son doscientos treinta y cuatro mil quinientos", "son 234500"},
        {"entre cinco y diez personas", "entre 5 y 10 personas"},
        {"quiero dos cafés", "quiero dos cafés"},
        {"añade tres cuartos de taza", "añade 3/4 de taza"},
        {"cuesta cinco euros con cincuenta céntimos", "cuesta €5,50"},
        {"ganó dos millones de euros ayer", "ganó €2 millones ayer"},
        {"nos vemos a las diez menos cinco", "nos vemos a las 9:55"},
        {"el cinco de mayo pagamos veinte euros por dos entradas y el tren salió a las siete y "
         "media hoy",
         "el 5 de mayo pagamos €20 por dos entradas y el tren salió a las 7:30 hoy"},
        {"corrí cinco kilómetros y medio hoy", "corrí 5 1/2 km hoy"},
        {"nací el cinco de mayo de dos mil veinte", "nací el 5 de mayo de 2020"},
        {"llegó en vigésimo primer lugar", "llegó en 21.ᵉʳ lugar"},
        // The address tagger joins every word of its span, so a whole sentence that qualifies is one
        // address.
        {"ana arroba ce punto de", "ana@c.d"},
        {"escribe a ana arroba ce punto de", "escribeaana@c.d"},
        {"llama al triple cinco uno dos tres cuatro extensión doce",
         "llama al 555-1234 ext. 12"},
        {"habló el señor garcía", "habló el Sr. garcía"},
        {"añade dos y tres cuartos de taza o cinco coma dos", "añade 2 3/4 de taza o 5,2"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeEs(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------------------------------------
// Arbitrary bytes

TEST(ItnEsFuzz, TaggersSurviveArbitraryBytes) {
    const std::vector<std::string> seeds = {
        "cinco euros con cincuenta céntimos", "las diez menos cinco de la tarde u t c más dos",
        "cinco de mayo de dos mil veinte", "más treinta y cuatro triple cinco extensión doce",
        "ana arroba ce punto de", "dos kilómetros y medio", "(a) vigésima primera",
        "menos uno coma cinco millones", "el señor, usted", "entre dos y tres",
        "mil mil mil mil mil mil mil mil mil mil mil mil mil", "\xC4\xB0 \xE2\x84\xAA Señora"};
    std::mt19937 rng(5151);
    int results = 0;
    for (int i = 0; i < 3000; ++i) {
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
        results += wordshaper::itn::es::fuzzing::runAll(text);
    }
    for (int i = 0; i < 500; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() % 256);
        results += wordshaper::itn::es::fuzzing::runAll(bytes);
    }
    EXPECT_GT(results, 0);
}

}  // namespace
