// The stored grammars of de, es, fr, hi, ja and zh on their money, fraction, electronic and date
// classes. Where a language's tagger reads the class, vesk_tn_fst(x, code) must equal
// vesk_tn_normalize_lang(x, code) row by row (known differences listed with their reason); the kana
// and Chinese characters of ja and zh are checked against written expectations. The classes no
// tagger reads (fractions) and sentences through the whole classify-verbalize path are case files:
// tn/sentences/<language>_grammar.tsv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

using wordshaper::testing::throughLanguage;

// Both sides are compared as written, with no romanisation; the ja and zh outputs here are checked
// only against written expectations in the last test.
std::string grammar(const std::string& text, const char* code) { return throughLanguage(vesk_tn_fst, text, code); }
std::string tagger(const std::string& text, const char* code) {
    return throughLanguage(vesk_tn_normalize_lang, text, code);
}

// One class of one language and its rows; there is no probe, so every class listed is compared and
// none is skipped.
struct ClassRows {
    const char* code;
    const char* name;
    std::vector<std::string> rows;
};

// Built once on first call; rows include malformed amounts, addresses and dates whose expected
// reading is whatever the tagger does with them.
const std::vector<ClassRows>& classRows() {
    static const std::vector<ClassRows> rows = {
        {"de", "money",
         {"€5", "5€", "5 €", "5 EUR", "€1.000", "€1.000,50", "$1,000.50", "€,5", "€0,00", "€1,999", "€1 000",
          "€5x", "€1 million", "€0,01", "12,50 €", "£2,5", "£1,01", "£1", "¥100", "$3 tausend", "€1,5 millionen",
          "€1,5millionen", "$0,99", "€1", "€21,01", "€1,5,5", "€1,2345", "1.000.000 €", "€1.000.000,5", "$ 7",
          "€1.000,5 millionen", "¥2,5 milliarden", "€ 3,75", "5 eur", "€1,5 Millionen", "$5."}},
        {"es", "money",
         {"£1", "£1,01", "$21", "$101", "€2 mil millones", "€1,50", "1,50 €", "0 €", "€1", "$1,21", "£21", "£101,50",
          "¥1", "¥2", "€1 millon", "$3 mil", "€1,5 millones", "1.000 €", "€5,", "€0,01", "$0,5", "5 EUR", "$1.000.000",
          "£0,01", "€31", "€1,999", "€2 billones", "€1.000,5"}},
        {"de", "electronic",
         {"vorname.nachname@beispiel.de", "max@example.com", "@x.de", "x@", "a@b@c.de", "https://exemple.fr", "http://",
          "HTTPS://EXAMPLE.COM", "www.route66.de", "www.x.de/a?b=1&c=2", "max_mustermann~1@web-mail.de",
          "example.com", "http://x.de/a_b:c", "http://max@x.de", "WWW.Post.DE", "a..b@x.de", "café@x.de"}},
        {"es", "electronic",
         {"www.route66.es", "ana.garcia@correo.es", "http://x.es/a_b:c", "https://www.gob.es", "info@empresa-1.com"}},
        {"hi", "electronic", {"ram@mail.in", "https://abc.co.in", "www.india_gov.in/~x", "http://a-b.in/x:1"}},
        {"hi", "date",
         {"5 january 2024", "5th january, 2024", "15 august", "January 5, 2024", "march 31st", "15/03/2024", "1/1/0",
          "15.03.2024", "2024-03-15", "2020s", "1985s", "1st may", "5 MAY 2024", "31 february", "15 august,",
          "15-03-2024", "1/2/3/4", "5/13/2024", "31/12/1999", "2nd October, 1869", "december 25th 2023",
          "5 jan 2024", "32 june", "5 january 24"}},
        {"fr", "date",
         {"January 1st, 2024", "march 15", "June 2 1999", "AUGUST 15TH, 1944", "july 14", "december 31, 0"}},
        {"de", "date",
         {"January 5, 2024", "january 5th 2024", "JANUARY 5TH, 2024", "january 5, 24", "march 5th, 2024", "may 1",
          "December 31st", "june 3 2024", "may 05, 0", "february 29th", "october 3, 1990", "july 4 , 1776",
          "august 1st,2000", "may,5", "january 32", "january 0", "january", "januaryx 5", "january 5 24"}},
        {"es", "date",
         {"January 5, 2024", "may 1", "march 21st, 1999", "DECEMBER 25TH 2023", "april 30", "june 3, 0",
          "september 16 1810", "may 32", "mayo 5"}},
    };
    return rows;
}

// Texts where the grammars knowingly speak differently from the taggers.
const std::map<std::string, std::string>& allowed() {
    // Shared reasons, built once, so the many keys that differ for the same cause point at one
    // text.
    static const std::string wholeSpan =
        "the tagger reads the whole text as one span and leaves it; in a sentence the grammar speaks the numbers in it";
    static const std::string markAfter =
        "the tagger reads the whole text as one span; in a sentence a mark after an amount ends the clause and stays";
    // Keyed by language code, colon and row text, as the class test builds its lookup;
    // AllowedDifferencesStillDiffer also reads these keys back.
    static const std::map<std::string, std::string> rows = {
        {"de:€1.000,5 millionen", wholeSpan},
        {"de:january 32", wholeSpan},
        {"de:january 0", wholeSpan},
        {"de:januaryx 5", wholeSpan},
        {"es:may 32", wholeSpan},
        {"es:mayo 5", wholeSpan},
        {"de:$5.", markAfter},
        {"hi:5 jan 2024", wholeSpan},
        {"hi:32 june", wholeSpan},
        {"hi:5 january 24", wholeSpan},
        {"de:€1,5,5", "a comma written twice: the tagger drops both, the grammar takes the last one as the separator when other than three digits follow it"},
        {"de:a..b@x.de", "an empty piece between two dots: the tagger's reading holds two spaces, the sentence one"},
        {"es:€5,", markAfter},
        {"de:5 eur", "the tagger reads the whole text as one span; in a sentence the number is spoken and the word kept"},
        {"de:€1,5 Millionen", "the tagger's scale words are lower case and it reads the whole text as one span, so it reads nothing; the grammar speaks the amount and keeps the capitalised word"},
        {"de:january 5 24", "the tagger reads the whole text as one span; in a sentence the date is spoken and the number after it too"},
    };
    return rows;
}

// No probe is run: every row of every listed class is compared, and EXPECT_EQ reports each failing
// row.
TEST(GrammarOtherLanguages, ClassTablesMatchTheTaggers) {
    for (const auto& c : classRows()) {
        for (const auto& row : c.rows) {
            // A listed row is skipped here; the next test checks that it still differs.
            if (allowed().count(std::string(c.code) + ":" + row)) continue;
            EXPECT_EQ(grammar(row, c.code), tagger(row, c.code)) << c.code << " " << c.name << ": " << row;
        }
    }
}

// Each key is run through both sides once; the reason text is never read.
TEST(GrammarOtherLanguages, AllowedDifferencesStillDiffer) {
    // A row that the grammar has come to speak like the tagger no longer belongs in the list.
    for (const auto& [key, reason] : allowed()) {
        // The split takes the first two characters as the language code and everything after the
        // colon at index 3 as the text, so each key must begin with a two-letter code and a colon,
        // as every key above does.
        const std::string code = key.substr(0, 2), text = key.substr(3);
        // EXPECT_NE keeps going, so every stale entry is reported with its key.
        EXPECT_NE(grammar(text, code.c_str()), tagger(text, code.c_str())) << key;
    }
}

// Japanese and Chinese dates with an English month name: the grammars write kana and Chinese
// characters, the taggers romaji and pinyin of the same words.
TEST(GrammarOtherLanguages, JapaneseAndChineseEnglishMonthDates) {
    // Each case carries both expected outputs: the grammar's kana or Chinese characters and the
    // tagger's spaced romaji or pinyin.
    const struct {
        const char* code;
        const char* text;
        const char* written;
        const char* romanised;
    } cases[] = {
        {"ja", "January 5, 2024", "にせんにじゅうよんねんいちがついつか", "ni sen ni juu yon nen ichi gatsu itsuka"},
        {"ja", "march 3", "さんがつみっか", "san gatsu mikka"},
        {"ja", "may 24th", "ごがつにじゅうよっか", "go gatsu ni juu yokka"},
        {"ja", "april 14, 2024", "にせんにじゅうよんねんよんがつじゅうよっか", "ni sen ni juu yon nen yon gatsu juu yokka"},
        {"ja", "October 10 2024", "にせんにじゅうよんねんじゅうがつとおか", "ni sen ni juu yon nen juu gatsu tooka"},
        {"ja", "SEPTEMBER 9TH", "きゅうがつここのか", "kyuu gatsu kokonoka"},
        {"zh", "January 5, 2024", "二零二四年一月五日", "er ling er si nian yi yue wu ri"},
        {"zh", "march 21st", "三月二十一日", "san yue er shi yi ri"},
        {"zh", "may 5, 12345", "一二三四五年五月五日", "yi er san si wu nian wu yue wu ri"},
        {"zh", "december 1 0024", "零零二四年十二月一日", "ling ling er si nian shi er yue yi ri"},
        {"zh", "July 31", "七月三十一日", "qi yue san shi yi ri"},
    };
    // The two sides are checked separately against their own expectation, so no romanisation table
    // is needed and a failure shows which side moved.
    for (const auto& c : cases) {
        // Grammar output is compared byte for byte, so a space inside the written form would fail.
        EXPECT_EQ(grammar(c.text, c.code), c.written) << c.code << ": " << c.text;
        // The tagger's output keeps its spaces, one between words as written in the case.
        EXPECT_EQ(tagger(c.text, c.code), c.romanised) << c.code << ": " << c.text;
    }
}

}  // namespace
