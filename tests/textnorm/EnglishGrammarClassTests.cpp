// The English grammar classes beyond numbers, amounts, measures, numeric dates, times, fractions
// and telephone groups: Roman numerals after a word, word dates, year-first dates, decades,
// quarters and eras, money and measure rates, lettered telephone numbers, electronic addresses and ranges.
// Each class's table: vesk_tn_fst(x, "en") equals the tagger chain's vesk_tn_normalize_lang(x,
// "en"), apart from the listed differences and their reasons. Then sentences through the grammars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

// vesk_tn_fst (the grammar path) and vesk_tn_normalize_lang (the tagger chain) both fit
// LanguageEntry, so one helper runs either with the English code and the tables below can compare
// the two.
std::string call(wordshaper::testing::LanguageEntry entry, const std::string& text) {
    return wordshaper::testing::throughLanguage(entry, text, "en");
}

// name is used only in failure messages. rows holds the written inputs of one class, near misses
// included, so both paths are compared on rejection as well as on reading.
struct ClassRows {
    const char* name;
    std::vector<std::string> rows;
};

// The table is built once, on first call, as a function-local static. Its initialization is
// thread-safe by the language rules, and it lives until exit.
const std::vector<ClassRows>& classRows() {
    // Valid forms sit beside malformed ones, such as month 13 in "2020-13-05", day 32 in "March
    // 32", a zero quarter or a five-digit era year. These check that both paths agree where a
    // class must not apply.
    static const std::vector<ClassRows> rows = {
        {"word date", {"March 5, 2020", "March 5 2020", "5 March 2020",
                       "Jan. 21st",     "5-Mar-2020",   "the 5th March 2020",
                       "the 5th March", "MARCH 5",      "sept 9",
                       "Sep. 30, 1999", "1 may",        "May 05",
                       "Dec 31st 1999", "Feb 1th",      "March 32",
                       "March 0",       "Marc 5",       "Mar/5/2020",
                       "mar.5.20",      "June-21-1999", "5 Mar, 2020"}},
        {"year-first date",
         {"2020-03-05", "2020/3/5", "2020.12.31", "1999-12-31st", "0999-01-01", "2020-13-05", "2020-03-32",
          "2020-00-05", "2020/03-05", "0013/05/2020", "12/05-2020"}},
        {"decade",
         {"1980s", "1980 s", "'1980s", "'80s", "80s", "10s", "1900s", "2000s", "2010s", "1010s", "1100s",
          "1985s", "00s", "0980s", "1980's", "90 s"}},
        {"quarter",
         {"3Q 2021", "1Q20", "4q2020", "2 Q 1999", "Q3 2021", "5Q 2021", "0Q 2021", "1Q 123", "03Q 2021",
          "+2Q 2020", "4Q 00"}},
        {"era",
         {"44 BC", "1066 a.d.", "500 ad", "2000 BC", "44 b.c.", "1 AD", "0044 BC", "12345 BC", "44 BCE",
          "44 B.C"}},
        {"money rate",
         {"$12/hr", "$5/d", "€100/mo", "$1.50/min", "$2k/yr", "$12 / hr", "£3/wk", "$7/sec", "$12/HR",
          "$5/day"}},
        {"measure rate",
         {"12/hr", "5 km/s", "5 kg/m³", "100/s", "5/h", "1,000/min", "1 km/h", "5 km/parsec", "1.5/s",
          "2.5 kg/l", "-1 km/h", "5 km / hr"}},
        {"roman numeral",
         {"Chapter IV", "Section XII", "Part I", "Louis XIV", "Elizabeth ii", "chapter i", "CHAPTER MMXXIV",
          "Article XL", "Henry VIII", "Pope MCMXCIX", "Paragraph xc", "Class MMMCMXCIX", "Henry I",
          "HENRY VIII", "McDonald II", "Chapter 4", "IV", "Chapter IIII", "Part CIVIL"}},
        {"lettered telephone",
         {"1-800-CALL-NOW", "1-800-FLOWERS", "CALL-1-800-NOW", "1-0800-ABC-007", "1-800-call-now",
          "1--800-CALL", "1-800-CALL-4U", "1-800-CALL", "800-CALL", "A-B-1"}},
        {"electronic",
         {"john.smith@example.com",
          "info@nvidia.de",
          "user@host.xyz",
          "a_b-c@mail.example.org",
          "nvidiadeveloper@nvidia.com",
          "https://www.nvidia.com/en-us/drivers",
          "HTTP://Example.COM/index.HTML",
          "http://x.com/a/b.jpg",
          "ftp://files.example.net/pub/file.tar.gz",
          "file://tmp/notes.txt",
          "www.example.de",
          "www.example.xyz/page.php",
          "www.earlyaccessprogram.com",
          "example.com",
          "example.de",
          "example.xyz",
          "google.com/maps",
          "abc-123.net",
          "a+b.io",
          "node.js",
          "1.20.300.4",
          "192.168.0.1",
          "he/she",
          "He / She",
          "and/or",
          "AND/OR",
          "km/h",
          "24/7",
          "e.g",
          "end.",
          "1.2.3",
          "1.2.3.4.5",
          "x.com/sim.cuda.json",
          "cuda.jpg",
          "mail@example.com/help"}},
        {"range",
         {"5+5",         "5 + 5",       "-5+3",       "5 + x",      "2x4",       "2 x 4",       "2X4",
          "$5-$10",      "$5-10",       "€5 - €7.50", "9:00-17:00", "5pm-7pm",   "10-20 km",    "5-10%",
          "1980s-1990s", "'80s-'90s",   "1990-1995",  "1990-95",    "2010-2020", "5-10",        "1-2-3",
          "10000-20000", "1990-03",     "5--3",       "mid-2020",   "mid-1980s", "mid-March 5", "mid-May",
          "10-20 kg",    "1,000-2,000", "3 - 4"}},
    };
    return rows;
}

// Texts where the grammars knowingly speak differently from the taggers.
const std::map<std::string, std::string>& allowed() {
    // A text the tagger chain reads as a whole, or not at all, is a sentence to the grammars: its
    // words and numbers are read one by one.
    const std::string wholeSpan =
        "the tagger reads the whole text as one span, which is none of its classes; in a sentence the "
        "number in it is spoken";
    // The driver copies the input's spacing around a mark onto the spoken text.
    const std::string dashSpacing = "the driver keeps the input's spacing around the dash (five-ten)";
    // The tagger adds and subtracts any run of Roman digits, so that a word such as CIVIL becomes a
    // number (143); the grammar reads numerals in their standard form only.
    const std::string standardRoman = "the grammar reads Roman numerals in their standard form only";
    // Keys are exact row texts; a row is excused only when it appears here character for
    // character. The value is the reason for the difference, kept for a reader rather than read by
    // the test.
    static const std::map<std::string, std::string> rows = {
        {"March 32", wholeSpan},
        {"March 0", wholeSpan},
        {"Marc 5", wholeSpan},
        {"Q3 2021", wholeSpan},
        {"5Q 2021", wholeSpan},
        {"0Q 2021", wholeSpan},
        {"1Q 123", wholeSpan},
        {"44 BCE", wholeSpan},
        {"Chapter 4", wholeSpan},
        {"5 + x", wholeSpan},
        {"5 km/parsec", wholeSpan + ", and the words joined by a slash are read as such"},
        {"$5-10",
         "the tagger reads the whole text as one span (an amount on one side only); in a sentence "
         "the dollar sign is a mark of its own and the numbers after it a range"},
        {"Chapter IIII", standardRoman},
        {"Part CIVIL", standardRoman + " (the tagger reads the word as 143)"},
        {"5-10", dashSpacing},
        {"10000-20000", dashSpacing},
        {"1,000-2,000", dashSpacing},
    };
    return rows;
}

// Rows listed in allowed() are skipped. Every other row must give the same text on both paths, and
// the class name and row are streamed so a failure says which entry broke.
TEST(EnglishGrammarClasses, TablesMatchTheTaggers) {
    for (const auto& c : classRows()) {
        for (const auto& row : c.rows) {
            // count is 1 for an excused row and 0 otherwise, since map keys are unique.
            if (allowed().count(row)) continue;
            EXPECT_EQ(call(vesk_tn_fst, row), call(vesk_tn_normalize_lang, row)) << c.name << ": " << row;
        }
    }
}

// Checks whole sentences against fixed expected text, with no comparison to the taggers. Several
// classes meet in one line here, and the driver's token joining and spacing copy come into play.
TEST(EnglishGrammarClasses, SpeakSentences) {
    struct Sentence {
        const char* written;
        const char* spoken;
    };
    // In a sentence, "$500-$700" becomes "five hundred dollars to seven hundred dollars" as a
    // range of two amounts. "and/or" stays as written while "he/she" becomes "he slash she", and
    // the input's spacing around "$5 - $10" is kept.
    const Sentence sentences[] = {
        {"Read Chapter IV of Henry VIII before March 5, 2020.",
         "Read Chapter four of Henry eighth before march fifth, twenty twenty."},
        {"Mail john.smith@example.com or visit https://www.nvidia.com/drivers today.",
         "Mail john dot smith at example dot com or visit HTTPS colon slash slash WWW dot NVIDIA dot com "
         "slash drivers "
         "today."},
        {"In the 1980s, rent rose from $500-$700 to $12/hr in 3Q 2021.",
         "In the nineteen eighties, rent rose from five hundred dollars to seven hundred dollars to twelve "
         "dollars per "
         "hour in the third quarter of twenty twenty one."},
        {"Call 1-800-CALL-NOW between 9:00-17:00 on 2020-03-05.",
         "Call one, eight hundred, CALL NOW between nine o'clock to seventeen o'clock on march fifth twenty "
         "twenty."},
        {"It ran 10-20 km in 44 BC, on the 5th March 1999 and in mid-2020.",
         "It ran ten to twenty kilometers in forty four BC, on the fifth of march nineteen ninety nine and "
         "in mid "
         "twenty twenty."},
        {"Pay $5 - $10, see example.de/help.html or 192.168.0.1, and/or he/she.",
         "Pay five dollars to ten dollars, see example dot DE slash help dot HTML or one nine two dot one "
         "six eight dot "
         "zero dot one, and/or he slash she."},
    };
    for (const auto& s : sentences)
        EXPECT_EQ(call(vesk_tn_fst, s.written), s.spoken) << s.written;
}

}  // namespace
