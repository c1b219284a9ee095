// The stored grammars against the taggers: vesk_tn_fst(x, code) must equal
// vesk_tn_normalize_lang(x, code) for every row, class by class. A class whose tagger is not
// there yet (its probe comes back unchanged) is skipped and named; known differences are listed
// in allowed() with their reason. The Chinese and Japanese grammars write Chinese characters and
// kana where the taggers write pinyin and romaji: their output is romanised back by a fixed table
// and both sides are compared without spaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

using wordshaper::testing::throughLanguage;

// The code points of a UTF-8 text, and back.
std::u32string decode(const std::string& text) {
    // Walks the text one UTF-8 sequence at a time and appends each sequence's code point, so the
    // result has one element per character, not per byte.
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone sets the sequence length: below 0x80 one byte, below 0xE0 two, below
        // 0xF0 three, otherwise four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask 0xFF >> (length + 1) keeps only the payload bits of the lead byte: 0x1F for two
        // bytes, 0x0F for three, 0x07 for four. For é, bytes 0xC3 0xA9, the lead gives 0x03 and
        // the loop below gives (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        // Each continuation byte adds six bits; the i + k bound stops at the end of the text if
        // the last sequence is cut short.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        // Advancing by the full length can step past the end of a cut-short text, which ends the
        // outer loop.
        i += length;
    }
    return out;
}

// Writes one code point back as UTF-8 in one, two or three bytes, the reverse of decode for code
// points below 0x10000.
std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Drops only the ASCII space; other whitespace and full-width spaces are kept.
std::string withoutSpaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

// Pinyin (without tones) of every character the Chinese grammars write; other characters stay.
std::string pinyin(const std::string& text) {
    // Built once on first call; each character maps to toneless pinyin, so characters sharing a
    // reading, such as 一 and 亿, romanise alike.
    static const std::map<char32_t, std::string> table = {
        {U'零', "ling"}, {U'一', "yi"},   {U'二', "er"},   {U'三', "san"},  {U'四', "si"},   {U'五', "wu"},
        {U'六', "liu"},  {U'七', "qi"},   {U'八', "ba"},   {U'九', "jiu"},  {U'十', "shi"},  {U'百', "bai"},
        {U'千', "qian"}, {U'万', "wan"},  {U'亿', "yi"},   {U'兆', "zhao"}, {U'京', "jing"}, {U'负', "fu"},
        {U'点', "dian"}, {U'第', "di"},   {U'公', "gong"}, {U'司', "si"},   {U'博', "bo"},   {U'士', "shi"},
        {U'小', "xiao"}, {U'有', "you"},  {U'限', "xian"}, {U'先', "xian"}, {U'生', "sheng"}, {U'太', "tai"},
        {U'女', "nv"},   {U'号', "hao"},  {U'教', "jiao"}, {U'授', "shou"}, {U'老', "lao"},  {U'圣', "sheng"},
        {U'等', "deng"}, {U'对', "dui"},    {U'年', "nian"}, {U'代', "dai"},  {U'月', "yue"},  {U'日', "ri"},
        {U'整', "zheng"}, {U'分', "fen"},  {U'半', "ban"},  {U'元', "yuan"}, {U'角', "jiao"}, {U'美', "mei"},
        {U'欧', "ou"},    {U'英', "ying"}, {U'镑', "bang"}, {U'吉', "ji"},   {U'字', "zi"},   {U'节', "jie"},
        {U'赫', "he"},    {U'兹', "zi"},   {U'升', "sheng"}, {U'厘', "li"},  {U'米', "mi"},   {U'尺', "chi"},
        {U'克', "ke"},    {U'时', "shi"},  {U'寸', "cun"},  {U'斤', "jin"},  {U'里', "li"},   {U'每', "mei"},
        {U'磅', "bang"},  {U'秒', "miao"}, {U'毫', "hao"},  {U'钟', "zhong"}, {U'盎', "ang"}, {U'吨', "dun"},
        {U'摄', "she"},   {U'氏', "shi"},  {U'度', "du"},   {U'华', "hua"},  {U'之', "zhi"},
    };
    std::string out;
    // Works per code point, so each multi-byte Chinese character is looked up whole.
    for (char32_t c : decode(text)) {
        const auto found = table.find(c);
        // A character not in the table is written back unchanged, so digits, Latin letters and
        // marks in the grammar's output pass through and must match the tagger as they stand.
        out += found != table.end() ? found->second : encode(c);
    }
    return out;
}

// Romaji of kana (katakana read as hiragana): small ya, yu and yo join the syllable before them,
// another small vowel replaces its vowel, the small tsu doubles the next consonant and the long
// mark repeats the last vowel.
std::string romaji(const std::string& text) {
    // Maps each plain hiragana to its syllable; the small kana, the small tsu and the long mark
    // are handled by the loop below, not by this table.
    static const std::map<char32_t, std::string> table = {
        {U'あ', "a"},   {U'い', "i"},   {U'う', "u"},   {U'え', "e"},  {U'お', "o"},  {U'か', "ka"}, {U'き', "ki"},
        {U'く', "ku"},  {U'け', "ke"},  {U'こ', "ko"},  {U'が', "ga"}, {U'ぎ', "gi"}, {U'ぐ', "gu"}, {U'げ', "ge"},
        {U'ご', "go"},  {U'さ', "sa"},  {U'し', "shi"}, {U'す', "su"}, {U'せ', "se"}, {U'そ', "so"}, {U'ざ', "za"},
        {U'じ', "ji"},  {U'ず', "zu"},  {U'ぜ', "ze"},  {U'ぞ', "zo"}, {U'た', "ta"}, {U'ち', "chi"}, {U'つ', "tsu"},
        {U'て', "te"},  {U'と', "to"},  {U'だ', "da"},  {U'ぢ', "ji"}, {U'づ', "zu"}, {U'で', "de"}, {U'ど', "do"},
        {U'な', "na"},  {U'に', "ni"},  {U'ぬ', "nu"},  {U'ね', "ne"}, {U'の', "no"}, {U'は', "ha"}, {U'ひ', "hi"},
        {U'ふ', "fu"},  {U'へ', "he"},  {U'ほ', "ho"},  {U'ば', "ba"}, {U'び', "bi"}, {U'ぶ', "bu"}, {U'べ', "be"},
        {U'ぼ', "bo"},  {U'ぱ', "pa"},  {U'ぴ', "pi"},  {U'ぷ', "pu"}, {U'ぺ', "pe"}, {U'ぽ', "po"}, {U'ま', "ma"},
        {U'み', "mi"},  {U'む', "mu"},  {U'め', "me"},  {U'も', "mo"}, {U'や', "ya"}, {U'ゆ', "yu"}, {U'よ', "yo"},
        {U'ら', "ra"},  {U'り', "ri"},  {U'る', "ru"},  {U'れ', "re"}, {U'ろ', "ro"}, {U'わ', "wa"}, {U'を', "wo"},
        {U'ん', "n"},
    };
    // Small ya, yu and yo, keyed to the vowel they leave behind once they join the syllable before
    // them.
    static const std::map<char32_t, char> smallY = {{U'ゃ', 'a'}, {U'ゅ', 'u'}, {U'ょ', 'o'}};
    // Small vowels, keyed to the vowel that overwrites the last letter written.
    static const std::map<char32_t, char> smallVowel = {{U'ぁ', 'a'}, {U'ぃ', 'i'}, {U'ぅ', 'u'}, {U'ぇ', 'e'}, {U'ぉ', 'o'}};
    std::string out;
    // Set by a small tsu and spent on the next character that reaches the table lookup.
    bool doubleNext = false;
    for (char32_t c : decode(text)) {
        // Katakana sit a fixed 0x60 above their hiragana, so the shift lets one table serve both;
        // カ becomes か and reads ka.
        if (c >= U'ァ' && c <= U'ヶ') c -= 0x60;  // katakana to hiragana
        // The small tsu writes nothing itself; it only marks the next syllable for doubling.
        if (c == U'っ') {
            doubleNext = true;
            continue;
        }
        // The long mark copies the last vowel written: after ko it gives koo; with no vowel yet
        // written it adds nothing.
        if (c == U'ー') {
            const auto vowel = out.find_last_of("aiueo");
            if (vowel != std::string::npos) out += out[vowel];
            continue;
        }
        // Joining happens only after a syllable ending in i; a small ya, yu or yo anywhere else
        // falls through to the table, misses it and is written back as the kana itself.
        if (smallY.count(c) && !out.empty() && out.back() == 'i') {
            out.pop_back();  // ki + ya: kya; shi + ya: sha; ji + ya: ja
            // The palatal check looks at what remains once the i is dropped: sh, ch and j take the
            // vowel directly, any other consonant gets a y first.
            const bool palatal = out.ends_with("sh") || out.ends_with("ch") || out.ends_with("j");
            if (!palatal) out += 'y';
            out += smallY.at(c);
            continue;
        }
        // With nothing written yet a small vowel falls through to the table, misses it and is kept
        // as the kana.
        if (smallVowel.count(c) && !out.empty()) {
            out.back() = smallVowel.at(c);  // su + small i: si
            continue;
        }
        const auto found = table.find(c);
        // Characters outside the table, such as digits, Latin letters or Chinese characters, are
        // written back as they are.
        std::string syllable = found != table.end() ? found->second : encode(c);
        // A small tsu doubles the first letter of the next mapped syllable: っか gives k + ka = kka.
        // An unmapped next character is not doubled.
        if (doubleNext && found != table.end()) syllable = syllable.substr(0, 1) + syllable;
        // Cleared after every character that reaches the table lookup, mapped or not; a long mark
        // or small kana in between leaves the flag set.
        doubleNext = false;
        out += syllable;
    }
    return out;
}

// Runs the tagger for one language; for zh and ja its spaced words are joined, to match the
// grammar's output after romanisation, which has no spaces between characters.
std::string tagger(const std::string& text, const char* code) {
    const std::string out = throughLanguage(vesk_tn_normalize_lang, text, code);
    const std::string language = code;
    return language == "zh" || language == "ja" ? withoutSpaces(out) : out;
}

// Runs the grammar and brings its output to the tagger's form: zh through pinyin, ja through
// romaji, both without spaces; other languages are compared as written.
std::string grammar(const std::string& text, const char* code) {
    const std::string out = throughLanguage(vesk_tn_fst, text, code);
    const std::string language = code;
    // An unchanged text is not romanised: the zh row 第 comes back from both sides as 第, while
    // pinyin would turn the grammar's copy into di and fail the comparison.
    if (out == text) return language == "zh" || language == "ja" ? withoutSpaces(out) : out;  // nothing spoken
    if (language == "zh") return withoutSpaces(pinyin(out));
    if (language == "ja") return withoutSpaces(romaji(out));
    return out;
}

// One class of one language: the rows fed to both sides and a probe that tells whether the tagger
// reads the class at all.
struct ClassRows {
    const char* code;
    const char* name;
    // Compared with its own tagger output by taggerPresent; an unchanged probe skips the whole
    // class.
    const char* probe;  // a text the class's tagger always changes
    // Rows are compared one by one, and the same text can sit in several classes, as 1000 does in
    // the en cardinal and date lists; it is then checked once per class.
    std::vector<std::string> rows;
};

// Built once on first call and returned by reference. Rows include malformed texts (stray commas,
// out-of-range dates, bad times) whose expected reading is whatever the tagger does with them.
const std::vector<ClassRows>& classRows() {
    static const std::vector<ClassRows> rows = {
        {"en", "cardinal", "5",
         {"0", "1", "7", "13", "19", "20", "21", "99", "100", "101", "110", "999", "1000", "1005", "1234", "9999",
          "00", "007", "12345", "1,000", "12,345", "1,000,005", "1,2,3", ",5", "5,", "01,000", "-0", "-05", "-12345",
          "9,000,000,000,000,000,000", "999,999,999,999,999,999,999"}},
        {"en", "ordinal", "1st",
         {"1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "22nd", "23rd", "101st", "111th", "100th",
          "1,000,000th", "007th", "0th", "1th", "22th", "113rd", "11st"}},
        {"en", "decimal", "3.14",
         {"3.14", "0.5", ".5", "-.5", "-0.25", "1.05", "01.50", "1234.5", "0.000", "10.01"}},
        {"en", "money", "$5",
         {"$5", "$1", "$ 5", "$1,000,000", "US$5", "€100", "¥500", "₩1000", "£1.50", "£0.01", "$1.01", "$2.50",
          "$0.99", "$.5", "$5.", "$5.00", "$0.00", "$1,234.56", "$1.234", "$1.2340", "$1.230", "$.123", "$1,005",
          "$5 million", "$5million", "$5M", "$5 m", "$1.5 billion", "$2k"}},
        {"en", "measure", "5 km",
         {"5 km", "5km", "5 m", "1 ft", "3 ft", "2 in", "5 sq ft", "60 mph", "100 km/h", "1 kph", "10 mbps",
          "-3 °C", "5°F", "5 C", "1 °K", "50%", "1%", "14 psi", "2 GHz", "1,500 km", "101 kg", "101.5 kg", "1995 s",
          "30 s", "-1 km", "0 km", "2.5 kg", "1.0 km", ".5 km", "5 m³"}},
        {"en", "date", "1984",
         {"1984", "2005", "1905", "2010", "2099", "1000", "2000", "1900", "2100", "1234", "03/05/2020", "31/12/99",
          "1/2/05", "12.05.2020", "13/05/2020", "5/0/2020", "0/5/2020", "32/5/2020", "03/05/20200", "2020-03-05"}},
        {"en", "time", "5:30",
         {"5:00", "5:00 pm", "5:30 p.m.", "7:05", "7:5", "17:45", "00:00", "12:00 a.m.", "5pm", "5 PM", "5 p.m.",
          "5.30pm", "5.00 pm", "1:02:03", "1:01:01", "0:00:00", "10:30:15 pm", "5:00 est", "9:15am utc",
          "3:00 p.m. g.m.t", "5pmest", "17:00 pm", "0 am", "24:00", "12:60", "1:2:3:4", "pm", "23:59:59 PST"}},
        {"en", "fraction", "3/4",
         {"1/2", "1/3", "2/3", "3/4", "1/4", "5/8", "1/5", "2/5", "1/100", "3/1", "1 1/2", "2 3/4", "1/4th", "1/2/3",
          "3 / 4", "-1/2", "0/5", "1/0", "1/21", "2/21", "12/25", "01/2", "2 1/3", "-3 1/2"}},
        {"en", "telephone", "555 123 4567",
         {"+1 (555) 123-4567", "1 (555) 123-4567", "+ 1 555 123 4567", "(555)  123--4567", "555+123 4567",
          "030 1234567", "555.123.4567", "123 4567", "+44 20 7946 0958"}},
        {"en", "whitelist", "Dr.",
         {"Dr.", "Dr", "Mrs.", "Mr", "Ms.", "St.", "Prof.", "e.g.", "i.e.", "etc.", "vs", "lb.", "lbs.", "No.",
          "approx.", "tv", "ssn", "401(k)"}},
        {"hi", "cardinal", "5",
         {"0", "7", "21", "99", "100", "101", "1000", "1,00,000", "1500000", "10000000", "1000000000", "10000000000",
          "100000000000", "1000000000000", "-42", "-5", "12,34,567", "1,234,567", "007", "1.2.3"}},
        {"hi", "ordinal", "1st",
         {"1st", "2nd", "3rd", "4th", "10th", "5veen", "11th", "21st", "100th", "0th", "th", "vaan", "5TH", "007th"}},
        {"hi", "decimal", "1.5",
         {"1.5", ".5", "-0.5", "3.14", "2.5lakh", "1.05", "1234.5", "1,5", "1.5.5", "-.5"}},
        {"hi", "money", "₹500",
         {"500 INR", "₹500", "₹1,5", "₹1.5", "₹2 crore", "₹1.5 crore", "₹5 lakh", "₹1", "Rs. 100", "Rs500", "₹0.01",
          "₹0", "₹1,00,000", "$1.50", "€5", "5 €", "5 EUR", "£2.05", "¥100", "₹.5", "₹0.00", "$2.5 lakh", "₹1.01"}},
        {"hi", "time", "14:30",
         {"14:30", "5 baje", "5 baj kar", "5 baj kar 30 minat", "5 baj kar 30 minute", "5 baj", "0:00", "12:00",
          "7:05", "24:00"}},
        {"hi", "measure", "5 km",
         {"1 h", "2 h", "5 km", "1.5 kg", "-3 °C", "50%", "1 km", "100 km/h", "2,5 l", "5m", "5 m", "21 kg"}},
        {"hi", "telephone", "98765 43210",
         {"+91 98765 43210", "98765 43210", "011-2345-6789", "(011) 2345 6789"}},
        {"hi", "whitelist", "Dr.",
         {"Dr.", "Dr", "Mr.", "Shri", "Mrs", "Smt.", "Ms.", "Prof.", "St.", "Jr.", "Sr.", "etc.", "vs", "No.", "Km",
          "Rs."}},
        {"de", "cardinal", "5",
         {"0", "1", "16", "30", "100", "101", "1000", "1001", "1099", "1100", "2000", "21000", "101000", "1000000",
          "1000001", "2000000", "2500000", "1000000000", "1000000000000", "999999999999999", "-42", "1.000",
          "1 000 000", "12 345", "1 000", "-5", "-0", "007", "1.2.3", "+5", "5-3"}},
        {"de", "ordinal", "1.",
         {"1.", "2.", "8.", "9.", "12.", "19.", "20.", "21.", "100.", "101.", "102.", "1000.", "1000000.", "0.",
          "007.", "4294967295.", "4294967296."}},
        {"de", "decimal", "1,5",
         {"1,5", "-0,25", ",5", "-,5", "3,14 millionen", "3,14millionen", "1,05tausend", "2,5 Milliarden", "1,5,5",
          "1,", "1.000,5", "12"}},
        {"de", "date", "15.03.2024",
         {"1980s", "2020s", "1985s", "0980s", "5. Maerz 2024", "31. Februar", "5. januar 0000",
          "5. JANUAR 2024", "1. Mai", "15.03.2024", "15/03/2024", "15-03-2024", "2024-03-15", "1.2.3", "1.2.3.4",
          "1/2/3/4", "5/13/2024", "15/3/24", "1/1/0", "31.12.1999", "01.01.2000"}},
        {"de", "time", "14:30",
         {"14:30", "7:05", "7:5", "0:00", "00:00", "12:00", "12:30", "14 Uhr", "14 Uhr 30", "12 Uhr", "14uhr", "24:00",
          "12:60", "0 UHR", "23:59", "8 : 15"}},
        {"de", "measure", "5 km",
         {"5 km", "5km", "5m", "5 m", "100 km/h", "25 °C", "25°C", "50%", "50 %", "5 L", "5 l", "2 KB", "1.234 km",
          ",5 kg", "5 sec", "-0 km", "1 km", "-1 km", "3 mi", "2,5 kg", "1,0 mi", "1 h", "21 kg", "3 ft", "2 GHz"}},
        {"de", "telephone", "030 1234567",
         {"+49 30 1234567", "030 1234567", "030/1234567", "(030) 123-4567", "0171.234.5678", "1.000.000"}},
        {"de", "whitelist", "Dr.",
         {"Dr.", "Dr", "Hr.", "Fr", "Prof.", "St.", "Jr.", "z.B.", "d.h.", "usw.", "etc.", "bzw.", "evtl.", "ca.",
          "Nr.", "Str.", "GmbH", "AG", "Abt.", "Tel."}},
        {"es", "cardinal", "5",
         {"0", "15", "20", "21", "30", "31", "100", "101", "110", "500", "1000", "1100", "2000", "21000", "100000",
          "999999", "1000000", "2000000", "999999999", "1000000000000", "-7", "1.000.000", "-5", "1 000", "12 345", "+5",
          "5-3"}},
        {"es", "ordinal", "1.o",
         {"1.o", "1.a", "2.os", "3.er", "10a", "12.o", "11.as", "20o", "21.o", "100a", "1er", "0.o", ".o", "5",
          "1.º", "2do", "1.O"}},
        {"es", "decimal", "0.5",
         {"0.5", ",5", "3.14", "-0,5", "2,5 millones", "2,5millones", "1.", "1,2,3", "12", "2,5 Millones", "1,000.5"}},
        {"es", "date", "15/03/2024",
         {"1980s", "5 de enero de 2024", "1 de mayo", "15/03/2024", "15-03-2024", "1/1/0", "5 DE ENERO DE 2024",
          "31 de diciembre de 1999", "2024-03-15", "5/13/2024", "1.2.3"}},
        {"es", "time", "14:30",
         {"14:30", "7:05", "0:00", "12:00", "14 h", "21:01", "1:00", "12:01", "24:00", "23:59"}},
        {"es", "measure", "5 km",
         {"2 h", "101 km", "1 km", "21 km", "-1 °C", "1 h", "1,5 km", "31 kg", "5 km", "50%", "100 km/h", "-21 m",
          "2.5 kg", "1 ml", "71 mph"}},
        {"es", "telephone", "912 345 678",
         {"+34 912 345 678", "912 345 678", "91-234-5678", "+34912345678"}},
        {"es", "whitelist", "Dr.",
         {"Dr.", "Dra", "Sr.", "Sra", "Srta.", "Prof", "Profa.", "Ud.", "Uds", "etc.", "p.ej.", "Av.", "Blvd", "Col.",
          "Dept", "No.", "Cia.", "Ltda", "S.A.", "Gral.", "Ing", "Lic.", "Arq."}},
        {"fr", "cardinal", "5",
         {"0", "1", "16", "17", "21", "22", "70", "71", "72", "79", "80", "81", "91", "99", "100", "101", "200", "201",
          "1200", "2000", "200000", "2000300", "1000000", "1000000000", "1000000000000", "-42", "1.000", "1 000",
          "12 345", "+5"}},
        {"fr", "decimal", "3,14",
         {"3,14", "1.000", "-0.5", ",5", "0,07", "2,5 millions", "2,5millions", "1,5mille", "2,5milliards",
          "2,5billiard", "1.000,5", "1,2,3", "12"}},
        {"fr", "ordinal", "1er",
         {"1er", "1re", "1ere", "2e", "2nd", "2nde", "3eme", "4ieme", "5e", "9e", "11e", "21e", "25e", "100e", "1000e",
          "1000000e", "0e", "1ère", "2ᵉ"}},
        {"fr", "date", "15/03/2024",
         {"2020s", "1985s", "2 fevrier", "1er mai", "1er janvier 2024", "2eme mars", "2e Mars 1999", "15 AOUT",
          "15/03/2024", "01-01-2000", "1/1/0", "32/1/2024", "5/13/2024", "31-12-1999", "21 juillet 1969"}},
        {"fr", "whitelist", "M.",
         {"M.", "M", "Mme", "Mme.", "Mlle", "Dr", "Dr.", "Prof.", "St", "Jr.", "Sr.", "c.-à-d.", "c-à-d", "etc.",
          "p.ex.", "Av.", "Bd.", "Cie", "Ste", "No", "no"}},
        {"zh", "cardinal", "5",
         {"0", "1", "2", "10", "11", "15", "20", "99", "100", "101", "110", "1000", "1001", "1010", "1100", "1101",
          "2002", "10000", "10001", "10010", "20000", "100000", "100500", "110000", "1000000", "100000000",
          "100000005", "100050000", "1000000000000", "10000000000000000", "9223372036854775807", "-42", "-5", "-0",
          "12,345", "1 000", "1.2.3", "1,5", "007", "5,", "A4", "iPhone15"}},
        {"zh", "ordinal", "第3",
         {"第1", "第3", "第 3", "第100", "第10010", "1st", "3rd", "21st", "2nd", "11th", "3th", "第0", "0th", "第"}},
        {"zh", "decimal", "3.14",
         {"3.14", ".5", "-0.5", "-.5", "1.5 wan", "2.5yi", "1.05", "0.000", "12.50", "1.5.5", "1001.01"}},
        {"zh", "money", "¥5",
         {"¥5", "¥ 5", "¥1,000", "¥1,000.50", "¥1,5", "¥5 wan", "¥1.5wan", "¥1.5 wan", "¥0.00", "¥0.05", "¥1.50",
          "¥1.05", "¥.5", "¥0", "¥1.", "$0.5", "$1.50", "$1.5", "$1.05", "$0.0", "$1.", "€2", "£3.25", "$2 yi",
          "100元", "1.5元", "100 元"}},
        {"zh", "measure", "5 km",
         {"5 km", "5km", "5 m", "1 g", "2.5 kg", "-3 °C", "25°C", "100 km/h", "50%", "-2.5%", "50 %", ".5 kg",
          "-1 km", "3 h", "10 min", "60 m/s",
          // every unit of the table, so the Chinese names are checked against the library's
          "2 GB", "2 GHz", "2 Hz", "2 KB", "2 L", "2 MB", "2 MHz", "2 TB", "2 cm", "2 ft", "2 g", "2 h", "2 hr", "2 in", "2 kHz", "2 kg", "2 km", "2 km/h", "2 l", "2 lb", "2 m", "2 m/s", "2 mg", "2 mi", "2 min", "2 ml", "2 mm", "2 mph", "2 oz", "2 s", "2 sec", "2 t", "2 °C", "2 °F"}},
        {"zh", "date", "2024/3/21",
         {"1980s", "2000s", "1985s", "2024年3月5日", "3月5号", "2024年", "3月", "2024年 3 月 5 日", "5/3/24",
          "2024/3/21", "21-3-2024", "0024/3/5", "2024-03-05", "31/12/1999", "12月31日"}},
        {"zh", "time", "10:30",
         {"10点", "10时", "10点 30 分", "10点5分", "10:30", "0:00", "23:59", "7:05", "09:00", "12点0分"}},
        {"zh", "whitelist", "Dr.",
         {"Co.", "Dr", "Dr.", "Inc.", "Jr.", "Ltd.", "Mr", "Mr.", "Mrs", "Mrs.", "Ms", "Ms.", "No.", "Prof.", "Sr.",
          "St.", "etc.", "vs", "vs."}},
        {"ja", "cardinal", "5",
         {"0", "4", "7", "9", "10", "11", "19", "20", "100", "300", "600", "800", "1000", "3000", "6000", "8000",
          "10000", "1000000", "100000000", "123456789", "1000000000000", "1000500000000", "9999999999999999",
          "10000000000000000", "-42", "-5", "-0", "007", "1 000", "1.2.3", "12,345", "1,234,567"}},
        {"ja", "ordinal", "第3",
         {"第1", "第3", "第100", "第300", "1st", "3rd", "21st", "3th", "第0", "第", "1ST", "0th"}},
        {"ja", "decimal", "3.14",
         {"3.14", "1,5", ",5", ".5", "-0.5", "1.5 man", "1.5oku", "1.5.5", "0.000", "3000.8"}},
        {"ja", "date", "2024/4/15",
         {"2020s", "1985s", "2024年1月1日", "2024年12月24", "2024年2月31日", "32/1/1", "2024/4/15", "2024-04-15",
          "1999/12/31", "2024年3月2日", "2024年5月5日", "2024年10月20日", "2024年7月14日"}},
        {"ja", "time", "7:30",
         {"0:00", "00:00", "7:30", "7:5", "07:05", "4:11", "14:25", "19:59", "9:40", "10時", "10時30分", "10時30",
          "17:20", "23:01", "12:08", "6:06", "3:03"}},
        {"ja", "whitelist", "Dr.",
         {"Co.", "Dr", "Dr.", "Inc.", "Jr.", "Ltd.", "Mr", "Mr.", "Mrs", "Mrs.", "Ms", "Ms.", "No.", "Prof.", "Sr.",
          "St.", "etc.", "vs", "vs."}},
    };
    return rows;
}

// Texts where the grammars knowingly speak differently from the taggers.
const std::map<std::string, std::string>& allowed() {
    // Keyed by language code, a colon and the row text, the same form the class test builds; the
    // value is the reason, which no test in this file reads.
    static const std::map<std::string, std::string> rows = {
        {"en:5,", "a comma after the last digit stays a mark in a sentence (five,)"},
        {"hi:-9223372036854775808", "the grammar reads a kharab count up to 99 (numbers below 10^13)"},
        {"de:4294967295.", "the grammar reads ordinals of up to ten digits through the cardinal words (below 10^15)"},
        {"de:1.000.000", "the tagger's telephone reading takes a number's dotted thousands (seven digits or more); plainly a number, the grammar reads it as one"},
        {"es:1.000.000", "the tagger's telephone reading takes a number's dotted thousands (seven digits or more); plainly a number, the grammar reads it as one"},
        {"de:1000000.", "the tagger's telephone reading takes a full stop after seven digits or more as a group separator; in a sentence the full stop after a number stays a mark, and the grammar reads an ordinal"},
        {"de:4294967295.", "the tagger's telephone reading takes a full stop after seven digits or more as a group separator; in a sentence the full stop after a number stays a mark, and the grammar reads an ordinal"},
        {"de:4294967296.", "the tagger's telephone reading takes a full stop after seven digits or more as a group separator; in a sentence the full stop after a number stays a mark, and the grammar reads an ordinal"},
        {"de:0.", "the tagger reads the whole text as one span; in a sentence a mark after a number ends the clause and the number is spoken"},
        {"de:1,", "the tagger reads the whole text as one span; in a sentence a mark after a number ends the clause and the number is spoken"},
        {"es:1.", "the tagger reads the whole text as one span; in a sentence a mark after a number ends the clause and the number is spoken"},
        {"de:2,5 Milliarden", "the tagger's scale suffixes are lower case and it reads the whole text as one span, so it reads nothing; the grammar speaks the number and keeps the capitalised word"},
        {"es:2,5 Millones", "the tagger's scale suffixes are lower case and it reads the whole text as one span, so it reads nothing; the grammar speaks the number and keeps the capitalised word"},
        {"zh:5,", "a comma after the last digit stays a mark in a sentence; the number before it is spoken"},
        {"zh:第0", "in a sentence a zero after di is a number of its own, spoken; the tagger leaves the whole text"},
        {"ja:第0", "in a sentence a zero after dai is a number of its own, spoken; the tagger leaves the whole text"},
    };
    return rows;
}

// The probe goes through tagger(), so for zh and ja the comparison is with the probe after spaces
// are dropped.
bool taggerPresent(const ClassRows& c) { return tagger(c.probe, c.code) != c.probe; }

// Every row of every present class is compared, with EXPECT_EQ so one failing row does not hide
// the others.
TEST(GrammarDifferential, ClassTablesMatchTheTaggers) {
    std::vector<std::string> skipped;
    for (const auto& c : classRows()) {
        // A missing tagger skips its class rather than failing it; the class's name is collected
        // and printed once at the end.
        if (!taggerPresent(c)) {
            skipped.push_back(std::string(c.code) + " " + c.name);
            continue;
        }
        for (const auto& row : c.rows) {
            // A listed row is skipped without running either side.
            if (allowed().count(std::string(c.code) + ":" + row)) continue;
            // The message names language, class and row, so a failure points straight at the row
            // in classRows().
            EXPECT_EQ(grammar(row, c.code), tagger(row, c.code)) << c.code << " " << c.name << ": " << row;
        }
    }
    // Printed only when some class was skipped, so a full run prints nothing.
    if (!skipped.empty()) {
        std::string names;
        // Each skipped class appears as its code and name in brackets, such as [de ordinal].
        for (const auto& s : skipped) names += " [" + s + "]";
        std::cout << "no tagger yet for:" << names << "\n";
    }
}

// Under the address sanitizer each call costs some twenty times more, so the instrumented build
// walks every 37th value of the sweep and a tenth of the random ones; the plain build walks them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepStride = 37;
// A tenth of the 1,000 random texts; the stride of 37 visits 271 of the sweep's 10,000 values, 0,
// 37, 74 and so on up to 9,990.
constexpr int kRandomCardinals = 100;
#else
// Plain build: the stride of 1 walks every value from 0 to 9,999.
constexpr int kSweepStride = 1;
constexpr int kRandomCardinals = 1'000;
#endif

// Every integer up to 9,999 as bare digits, then random larger numbers with thousands separators,
// for each language whose cardinal tagger changes 5.
TEST(GrammarDifferential, CardinalSweepMatchesTheTagger) {
    const char* codes[] = {"en", "hi", "de", "es", "fr", "zh", "ja"};
    for (const char* code : codes) {
        // This compares raw tagger output with 5, the same probe the class tables use for
        // cardinals.
        if (tagger("5", code) == "5") {
            std::cout << "no cardinal tagger yet for " << code << "\n";
            continue;
        }
        // The sweep writes plain digits, without separators, from 0 to 9,999 inclusive.
        for (int n = 0; n <= 9'999; n += kSweepStride) {
            const std::string text = std::to_string(n);
            // ASSERT_EQ ends the test at the first mismatch, so one bad reading does not flood the
            // log with every following number.
            ASSERT_EQ(grammar(text, code), tagger(text, code)) << code << ": " << text;
        }
        // Seeded with a fixed value and rebuilt for each language, so every run draws the same
        // numbers and a failure can be reproduced.
        std::mt19937_64 random(45);
        const std::string language = code;
        // The upper bound of the drawn values per language; en and zh take the last branch. All
        // bounds fit in std::int64_t.
        const std::int64_t highest = language == "hi"   ? 9'999'999'999'999
                                     : language == "de" ? 999'999'999'999'999
                                     : language == "es" ? 999'999'999
                                     : language == "fr" ? 999'999'999'999'999
                                     : language == "ja" ? 9'999'999'999'999'999
                                                        : 999'999'999'999'999'999;
        // Both ends are included, so 0 can be drawn; it is written as the single digit 0.
        std::uniform_int_distribution<std::int64_t> values(0, highest);
        for (int i = 0; i < kRandomCardinals; ++i) {
            std::string digits = std::to_string(values(random));
            std::string text;  // with thousands separators, so the tagger reads a number, not digits
            for (std::size_t k = 0; k < digits.size(); ++k) {
                // A comma goes before each digit that starts a group of three counted from the
                // right: for 1234567 (seven digits) commas go before positions 1 and 4, giving
                // 1,234,567; three digits or fewer get none.
                if (k > 0 && (digits.size() - k) % 3 == 0) text += ',';
                text += digits[k];
            }
            ASSERT_EQ(grammar(text, code), tagger(text, code)) << code << ": " << text;
        }
    }
}

}  // namespace
