#include <gtest/gtest.h>

#include "platform/text/CaseMapping.hpp"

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

TEST(CaseMappingTest, SimpleMappingsAreOneScalarToOneScalar) {
    EXPECT_EQ(simpleUppercase(U'a'), U'A');
    EXPECT_EQ(simpleLowercase(U'\u0130'), U'i');
    EXPECT_EQ(simpleUppercase(U'\u00DF'), U'\u00DF');  // full mapping only ("SS")
    EXPECT_EQ(simpleLowercase(U'\u03A3'), U'\u03C3');
    EXPECT_EQ(simpleUppercase(U'1'), U'1');
}

}  // namespace
}  // namespace platform::text
