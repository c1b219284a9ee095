/*
 * Tests lowercased and uppercased against full Unicode case mapping in the root locale. Under full
 * mapping one scalar may become several, and capital sigma lower-cases differently at the end of a
 * word. A table of named cases pins the known special mappings. A sweep over every non-ASCII
 * scalar compares lowercased with ICU's CaseMap. simpleUppercase and simpleLowercase are checked
 * to map one scalar to exactly one scalar.
 */
#include <gtest/gtest.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {
namespace {

TEST(CaseMappingTest, MapsWithFullCaseMappingInTheRootLocale) {
    const struct {
        const char* name;
        std::string text, lower, upper;
    } cases[] = {
        {"ASCII", "Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
        {"sharp s upper-cases to SS", "stra\u00DFe", "stra\u00DFe", "STRASSE"},
        {"dotted capital I lower-cases to i and a combining dot", "\u0130", "i\u0307", "\u0130"},
        {"no Turkish tailoring", "Ii", "ii", "II"},
        {"final sigma at a word end", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2",
         "\u039F\u0394\u039F\u03A3"},
        {"sigma inside and at the end of words", "\u039F\u03A3\u039F\u03A3 \u039A\u0391\u0399",
         "\u03BF\u03C3\u03BF\u03C2 \u03BA\u03B1\u03B9", "\u039F\u03A3\u039F\u03A3 \u039A\u0391\u0399"},
        {"fi ligature upper-cases to two letters", "\uFB01", "\uFB01", "FI"},
        {"dz digraph", "\u01C5", "\u01C6", "\u01C4"},
        {"apostrophe n", "\u0149", "\u0149", "\u02BCN"},
        {"Cyrillic", "\u041F\u0440\u0438\u0432\u0435\u0442", "\u043F\u0440\u0438\u0432\u0435\u0442",
         "\u041F\u0420\u0418\u0412\u0415\u0422"},
        {"caseless text is unchanged", "\u4E94 123 \U0001F600", "\u4E94 123 \U0001F600",
         "\u4E94 123 \U0001F600"},
        {"ill-formed bytes are repaired", "A\xFF", "a\uFFFD", "A\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lowercased(c.text), c.lower);
        EXPECT_EQ(uppercased(c.text), c.upper);
    }
}

// Reference lower-casing through ICU: the empty locale name selects the root locale, options 0
// gives default behaviour, and the UTF-8 output is appended to result through the byte sink.
std::string icuLower(const std::string& text) {
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return result;
}

TEST(CaseMappingTest, LowerCasingEveryScalarMatchesIcuFullMapping) {
    // Alone and between letters (context that a contextual mapping would see), every scalar
    // lower-cases exactly as ICU's full mapping in the root locale does.
    std::size_t differing = 0;
    std::string firstDiffering;
    // Starts at 0x80 because the table covers ASCII; surrogates are skipped as they are not
    // scalars and have no UTF-8 form.
    for (char32_t scalar = 0x80; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
        std::string alone;
        appendUtf8(alone, scalar);
        // Each scalar is tried alone, between two Latin letters, and after an accented capital
        // just before a space, so a word-end rule such as final sigma is exercised both inside and
        // at the end of a word.
        for (const std::string& text : {alone, "A" + alone + "b", "\u00C9" + alone + " \u03A9"}) {
            if (lowercased(text) != icuLower(text)) {
                // The counter tallies every mismatch, but only the first differing input is kept
                // for the failure message.
                if (differing++ == 0) firstDiffering = text;
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "first: " << firstDiffering;
}

TEST(CaseMappingTest, SimpleMappingsAreOneScalarToOneScalar) {
    EXPECT_EQ(simpleUppercase(U'a'), U'A');
    EXPECT_EQ(simpleLowercase(U'\u0130'), U'i');
    // Sharp s has no one-scalar upper case, so the simple mapping leaves it unchanged, while the
    // full mapping gives SS.
    EXPECT_EQ(simpleUppercase(U'\u00DF'), U'\u00DF');  // full mapping only ("SS")
    EXPECT_EQ(simpleLowercase(U'\u03A3'), U'\u03C3');
    EXPECT_EQ(simpleUppercase(U'1'), U'1');
}

}  // namespace
}  // namespace platform::text
