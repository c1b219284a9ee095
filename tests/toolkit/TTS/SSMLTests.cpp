/*
 * Checks the SSML tag parser and processor. The hand-written element scanner and attribute lookup
 * are compared with regex references on randomly assembled markup. Further tests cover the parsing
 * of phoneme, sub and say-as elements, their expansion into plain text with phonetic overrides,
 * word indexes and phoneme tokens. A literal procedure that rewrites the text from the last
 * element back to the first is checked against the one-pass processor, and batched word counts
 * against per-prefix counts. Every random input comes from an mt19937 with a fixed seed, so each
 * run sees the same cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/SSML/SSMLProcessor.hpp"
#include "toolkit/TTS/SSML/SSMLTagParser.hpp"
#include "toolkit/TTS/SSML/SayAsInterpreter.hpp"

namespace tessaphone {
namespace {

using Element = SSMLTagParser::Element;

// Joins count pieces, each picked by index random() % pieces.size(). The pieces must not be empty.
// A count of zero gives an empty string.
std::string randomMarkup(std::mt19937& random, const std::vector<std::string>& pieces, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    return text;
}

// Fragments that can combine into whole or broken elements: openers in several letter cases and
// with non-ASCII letters, closers, ASCII and non-ASCII whitespace, attributes (one double-quoted
// value holds an apostrophe), stray brackets and a self-closing end.
const std::vector<std::string> kMarkupPieces = {
    "<phoneme", "<PHONEME", "<Sub", "<sub", "<say-as", "<SAY-AS", "<\u017Fay-as", "<\u017Fub", "</phoneme>",
    "</sub>",   "</Say-As>", "</\u017Fub>", " ",      "  ",      "\t",      "\n",      "\u00A0",     "\u3000",
    "\u0085",   "\v",       "\u200B",   "ph='x'",    "ph=\"a'b\"", "alias='y'", "interpret-as='digits'",
    ">",        "<",        "a",        "\u00E9",    "12",         "<phoneme ", "<sub ",    "</",  "/>"};

// The scanner gives exactly the matches of the element patterns (the reference), on markup made
// of tag fragments, whitespace of every kind, stray brackets and attributes.
TEST(SSMLTagParserTests, ScannerMatchesTheElementPatterns) {
    // The fixed seed makes a failing text reproducible from the streamed message.
    std::mt19937 random(53);
    for (int round = 0; round < 3000; ++round) {
        // Each text has between 1 and 24 pieces.
        const std::string text = randomMarkup(random, kMarkupPieces, 1 + random() % 24);
        for (const auto element : {Element::phoneme, Element::sub, Element::sayAs}) {
            // The regex from elementPattern is the reference. As the checks below show, its group
            // 1 is the attribute text and group 2 the element content.
            const auto expected = SSMLTagParser::elementPattern(element).matches(text);
            const auto found = SSMLTagParser::findElements(text, element);
            // The ASSERT stops the round on a size mismatch, so the index loop never reads past
            // the end of expected.
            ASSERT_EQ(found.size(), expected.size()) << text;
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].range, expected[i].range) << text;
                EXPECT_EQ(found[i].attributes, expected[i].groups[1]) << text;
                EXPECT_EQ(found[i].content, expected[i].groups[2]) << text;
            }
        }
    }
}

// attributeValue must return exactly what the first match of a case-insensitive
// \bname\s*=\s*quote(value)quote regex captures, or nullopt when that regex finds nothing.
TEST(SSMLTagParserTests, AttributeValuesAreThoseOfTheAttributePatterns) {
    // Names appear in mixed case, and some contain non-ASCII letters. "graph" and "alphabet"
    // contain "ph" with no word boundary before it, so they must not count as a ph attribute.
    const std::vector<std::string> pieces = {"ph", "PH", "Ph", "alphabet", "ALPHABET", "alias", "ALIA\u017F",
                                             "interpret-as", "INTERPRET-A\u017F", "format", "FORMAT", "=", " = ",
                                             "'", "\"", "x", "ipa", " ", "\n", "-", "a", "graph"};
    std::mt19937 random(117);
    for (int round = 0; round < 2000; ++round) {
        const std::string attributes = randomMarkup(random, pieces, 1 + random() % 12);
        for (const std::string name : {"ph", "alphabet", "alias", "interpret-as", "format"}) {
            // Either quote kind may open or close the value, and the value stops at the first
            // quote of either kind.
            const platform::text::Regex pattern("\\b" + name + R"(\s*=\s*["']([^"']*)["'])",
                                                platform::text::Regex::Options{.caseInsensitive = true});
            std::optional<std::string> expected;
            // expected stays nullopt unless the reference matches; otherwise it holds group 1 as
            // an owned string.
            if (const auto match = pattern.firstMatch(attributes)) expected = std::string(*match->group(attributes, 1));
            EXPECT_EQ(SSMLTagParser::attributeValue(attributes, name), expected) << name << " in " << attributes;
        }
    }
}

// isPatternWhitespace must agree with the regex engine's \s for every scalar below 0x3100, a range
// that includes the ideographic space, and for the three scalars listed after the loop.
TEST(SSMLTagParserTests, WhitespaceIsWhatTheRegexEngineCallsWhitespace) {
    const platform::text::Regex space(R"(^\s$)");
    for (char32_t c = 0; c < 0x3100; ++c) {
        // Surrogate code points are not scalar values, so fromScalar has nothing to encode for
        // them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        EXPECT_EQ(SSMLTagParser::isPatternWhitespace(c), space.isMatch(platform::text::fromScalar(c))) << std::hex << static_cast<uint32_t>(c);
    }
    for (const char32_t c : {0xFEFF, 0x205F, 0x180E}) {
        EXPECT_EQ(SSMLTagParser::isPatternWhitespace(c), space.isMatch(platform::text::fromScalar(c))) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(SSMLTagParserTests, RecognisedElementsAndTheirAttributes) {
    // Expects exactly one tag. When nothing parsed, it returns a default TagType, so tags[0] is
    // never read from an empty vector.
    const auto single = [](const std::string& text) {
        const auto tags = SSMLTagParser::parse(text);
        EXPECT_EQ(tags.size(), 1u) << text;
        return tags.empty() ? SSMLParsedTag::TagType{} : tags[0].type;
    };
    // Element and attribute names match regardless of case, and a phoneme without an alphabet
    // attribute gets "ipa".
    const auto phoneme = std::get<SSMLParsedTag::Phoneme>(single("<PHONEME PH='təˈmeɪtoʊ'>tomato</PHONEME>"));
    EXPECT_EQ(phoneme.alphabet, "ipa");
    EXPECT_EQ(phoneme.ph, "təˈmeɪtoʊ");
    EXPECT_EQ(phoneme.content, "tomato");
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(single("<phoneme alphabet=\"x-sampa\" ph='t'>a</phoneme>")).alphabet,
              "x-sampa");
    // The value ends at the first quote of either kind, so a double-quoted a'b yields "a".
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(single("<phoneme ph=\"a'b\">x</phoneme>")).ph, "a");
    // Whitespace around "=" is allowed, and an empty value is still accepted.
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(single("<phoneme ph = ''>x</phoneme>")).ph, "");
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(single("<sub alias='World Health Organisation'>WHO</sub>")).alias,
              "World Health Organisation");
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(single("<sub alias='x'></sub>")).content, "");
    const auto date = std::get<SSMLParsedTag::SayAs>(single("<say-as interpret-as='date'>1/2/2024</say-as>"));
    EXPECT_EQ(date.interpretAs, "date");
    // format stays empty when the element has no format attribute.
    EXPECT_FALSE(date.format);
    // Attribute order does not matter.
    EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(single("<say-as format='dmy' interpret-as='date'>1/2/2024</say-as>")).format,
              "dmy");
    // Line breaks inside the tag, inside attribute values and inside the content are all kept.
    const auto multiline = std::get<SSMLParsedTag::Sub>(single("<sub\n  alias='a\nb'>c\nd</sub>"));
    EXPECT_EQ(multiline.alias, "a\nb");
    EXPECT_EQ(multiline.content, "c\nd");

    // These inputs are rejected: an element lacking its required attribute (ph, alias or
    // interpret-as), a self-closing phoneme, a mismatched closer, a longer element name, an
    // unknown element, whitespace before ">" in a closer, and "<" inside the content.
    for (const std::string unrecognised :
         {"<phoneme>tomato</phoneme>", "<phoneme ph='x'/>", "<phoneme alphabet='ipa'>tomato</phoneme>", "<sub>x</sub>",
          "<say-as format='y'>1</say-as>", "<phoneme ph='x'>a</sub>", "<phonemes ph='x'>a</phonemes>", "<speak>x</speak>",
          "<say-as\ninterpret-as='digits'>1</say-as\n>", "<sub alias='x'>a<b</sub>"}) {
        EXPECT_TRUE(SSMLTagParser::parse(unrecognised).empty()) << unrecognised;
    }

    // The sub's content contains "<", so only the inner say-as is reported. It starts at byte 21,
    // the length of "<sub alias='one two'>".
    const auto nested = SSMLTagParser::parse("<sub alias='one two'><say-as interpret-as='digits'>12</say-as></sub>");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::SayAs>(nested[0].type));
    EXPECT_EQ(nested[0].range.lowerBound, 21u);

    // parse returns the later element first. Ranges are half-open byte offsets: the sub covers
    // bytes 2 to 24, its 15-byte open tag, one byte of content and its 6-byte closer.
    const std::string both = "a <sub alias='x'>b</sub> c <phoneme ph='p'>d</phoneme>";
    const auto ordered = SSMLTagParser::parse(both);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(ordered[0].type));
    EXPECT_EQ(both.substr(ordered[0].range.lowerBound, ordered[0].range.upperBound - ordered[0].range.lowerBound),
              "<phoneme ph='p'>d</phoneme>");
    EXPECT_EQ(ordered[1].range.lowerBound, 2u);
    EXPECT_EQ(ordered[1].range.upperBound, 24u);
}

TEST(SSMLProcessorTests, ExpandsElementsAndCollectsOverrides) {
    // Text without "<" comes back unchanged with no overrides.
    const auto plain = SSMLProcessor::process("No markup, 3 words.");
    EXPECT_EQ(plain.text, "No markup, 3 words.");
    EXPECT_TRUE(plain.phoneticOverrides.empty());
    // Text containing "<" but no recognised element also comes back unchanged.
    for (const std::string unchanged : {"<speak>Hello</speak>", "a < b", "<phoneme>x</phoneme>"}) {
        const auto result = SSMLProcessor::process(unchanged);
        EXPECT_EQ(result.text, unchanged);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }

    // The element is replaced by its content. wordIndex 2 counts "I" and "say" before it.
    const auto tomato = SSMLProcessor::process("I say <phoneme ph='təˈmeɪtoʊ'>tomato</phoneme> now");
    EXPECT_EQ(tomato.text, "I say tomato now");
    ASSERT_EQ(tomato.phoneticOverrides.size(), 1u);
    const auto& o = tomato.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 2);
    // tokens splits ph on spaces. scalarTokens has one entry per Unicode scalar: nine here, the
    // second being "ə".
    EXPECT_EQ(o.tokens, std::vector<std::string>{"təˈmeɪtoʊ"});
    EXPECT_EQ(o.scalarTokens.size(), 9u);
    EXPECT_EQ(o.scalarTokens[1], "ə");
    // raw keeps the ph attribute as written, and word is the element content.
    EXPECT_EQ(o.raw, "təˈmeɪtoʊ");
    EXPECT_EQ(o.word, "tomato");

    // The output text keeps the content's padding, but the override's word is trimmed.
    const auto padded = SSMLProcessor::process("<phoneme ph='a'> x </phoneme>");
    EXPECT_EQ(padded.text, " x ");
    EXPECT_EQ(padded.phoneticOverrides.at(0).word, "x");

    const auto two = SSMLProcessor::process("<phoneme ph='a'>x</phoneme> y <phoneme ph='b'>z</phoneme>");
    EXPECT_EQ(two.text, "x y z");
    ASSERT_EQ(two.phoneticOverrides.size(), 2u);
    EXPECT_EQ(two.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(two.phoneticOverrides[0].word, "x");
    // wordIndex is counted on text in which earlier elements are still markup. Before z, the
    // prefix "<phoneme ph='a'>x</phoneme> y " holds six words: phoneme, ph, a, x, phoneme, y.
    EXPECT_EQ(two.phoneticOverrides[1].wordIndex, 6);
    EXPECT_EQ(two.phoneticOverrides[1].word, "z");

    // A sub becomes its alias, say-as becomes the interpreter's reading, and currency stays as
    // written. In the nested case only the inner say-as expands, while the outer sub stays literal
    // with the alias as content. Spaces inside an alias are kept.
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {"<sub alias='Doctor'>Dr.</sub> Smith", "Doctor Smith"},
        {"<say-as interpret-as='ordinal'>3</say-as>", "third"},
        {"<say-as interpret-as='currency'>$5</say-as>", "$5"},
        {"<say-as interpret-as='characters'> ab </say-as>!", "a b!"},
        {"<sub alias='one two'><say-as interpret-as='digits'>12</say-as></sub>", "<sub alias='one two'>one two</sub>"},
        {"a<sub alias=' b '>x</sub>c", "a b c"},
        {"<phoneme alphabet='x-sampa' ph='p'>w</phoneme>", "w"},
    };
    for (const auto& [text, expected] : replacements) EXPECT_EQ(SSMLProcessor::process(text).text, expected) << text;
    // The alphabet attribute does not change how ph is tokenized.
    EXPECT_EQ(SSMLProcessor::process("<phoneme alphabet='x-sampa' ph='p'>w</phoneme>").phoneticOverrides.at(0).tokens,
              SSMLProcessor::process("<phoneme ph='p'>w</phoneme>").phoneticOverrides.at(0).tokens);
}

// Elements holding very long runs of digits or whitespace are read like short ones.
TEST(SSMLProcessorTests, LongRunsInsideElements) {
    const std::string digits(1'000'000, '7');
    const std::string spaces(400'000, ' ');
    // A million-digit date cannot be read, so it stays as written.
    EXPECT_EQ(SSMLProcessor::process("<say-as interpret-as='date'>" + digits + "</say-as>").text, digits);

    // Any amount of whitespace between "=" and the opening quote is accepted.
    const auto phoneme = SSMLProcessor::process("<phoneme ph=" + spaces + "'p'>w</phoneme>");
    EXPECT_EQ(phoneme.text, "w");
    ASSERT_EQ(phoneme.phoneticOverrides.size(), 1u);
    EXPECT_EQ(phoneme.phoneticOverrides[0].raw, "p");

    // An unquoted value does not form an attribute, so the element is not recognised and the text
    // stays unchanged.
    const std::string unquoted = "<phoneme ph=" + spaces + ">w</phoneme>";
    EXPECT_EQ(SSMLProcessor::process(unquoted).text, unquoted);
    EXPECT_EQ(SSMLTagParser::attributeValue("ph" + spaces + "=" + spaces + "\"x\"", "ph"), "x");
}

TEST(SSMLProcessorTests, WordIndexesAndTokens) {
    // A word counts only if it ends before the element. "Hello" runs straight into the element, so
    // the index is 0. Here, "don't" is one word, the right quotation mark splits a word in two,
    // "3.5" is two words, and an emoji and "#" each count as one. Blank lines add nothing. After a
    // sub, its markup still counts: sub, alias, q, one, two, sub gives 6.
    const std::vector<std::pair<std::string, int64_t>> indexes = {
        {"<phoneme ph='x'>w</phoneme>", 0},
        {"Hello<phoneme ph='x'>world</phoneme>", 0},
        {"Hello <phoneme ph='x'>world</phoneme>", 1},
        {"don't <phoneme ph='x'>y</phoneme>", 1},
        {"don\u2019t <phoneme ph='x'>y</phoneme>", 2},  // a right single quotation mark ends a word
        {"it\u02BCs <phoneme ph='x'>y</phoneme>", 1},
        {"3.5 <phoneme ph='x'>y</phoneme>", 2},
        {"\U0001F600 <phoneme ph='x'>y</phoneme>", 1},
        {"# <phoneme ph='x'>y</phoneme>", 1},
        {"a\n\nb <phoneme ph='x'>y</phoneme>", 2},
        {"<sub alias='q'>one two</sub> <phoneme ph='x'>y</phoneme>", 6},
    };
    for (const auto& [text, index] : indexes) {
        const auto result = SSMLProcessor::process(text);
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << text;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, index) << text;
    }

    // tokenizePhonemes trims whitespace at both ends, ideographic space included, and splits on
    // runs of spaces. Interior tabs do not split. Blank or empty input gives one empty token, not
    // an empty vector.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tokens = {
        {"h ə l oʊ", {"h", "ə", "l", "oʊ"}},
        {"a  b", {"a", "b"}},
        {" ", {""}},
        {"", {""}},
        {"\ta\tb\t", {"a\tb"}},
        {"\u3000x y\u3000", {"x", "y"}},
    };
    for (const auto& [ph, expected] : tokens) EXPECT_EQ(SSMLProcessor::tokenizePhonemes(ph), expected) << ph;
    // scalarTokens comes from the untrimmed ph, so it keeps the single space while tokens is {""}.
    const auto blank = SSMLProcessor::process("<phoneme ph=' '>w</phoneme>").phoneticOverrides.at(0);
    EXPECT_EQ(blank.tokens, std::vector<std::string>{""});
    EXPECT_EQ(blank.scalarTokens, std::vector<std::string>{" "});
}

// The Part's own procedure: rewrite a working copy from the last element to the first, counting
// words from the start of the working text for each phoneme element.
SSMLProcessingResult literalProcess(const std::string& text) {
    // This is the same short cut for text without markup.
    if (text.find('<') == std::string::npos) return SSMLProcessingResult(text, {});
    std::string working = text;
    std::vector<TtsPhoneticOverride> overrides;
    // parse gives the later element first, so each replacement leaves the offsets of the elements
    // still to be rewritten intact.
    for (const auto& tag : SSMLTagParser::parse(text)) {
        const std::size_t start = tag.range.lowerBound;
        const std::size_t length = tag.range.upperBound - start;
        if (const auto* p = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            // The count runs over working, where every element before this one is still unexpanded
            // markup.
            const auto index = SSMLProcessor::countWordsBeforeIndex(working, start);
            working.replace(start, length, p->content);
            // scalarTokens is left empty, because the comparison below only checks wordIndex and
            // raw.
            overrides.emplace_back(index, SSMLProcessor::tokenizePhonemes(p->ph), std::vector<std::string>{}, p->ph,
                                   p->content);
        } else if (const auto* s = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            working.replace(start, length, s->alias);
        } else if (const auto* a = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            // say-as is replaced by the interpreter's reading of its content, with the optional
            // format.
            working.replace(start, length, SayAsInterpreter::interpret(a->content, a->interpretAs, a->format));
        }
    }
    // The overrides were gathered last element first. A stable sort by wordIndex puts them in text
    // order and keeps parse order for equal indexes.
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& x, const auto& y) { return x.wordIndex < y.wordIndex; });
    return SSMLProcessingResult(working, std::move(overrides));
}

TEST(SSMLProcessorTests, OnePassAgreesWithRewritingFromTheEnd) {
    // Unpaired opener and closer halves let elements form, nest or break across pieces. Emoji,
    // combining marks, a flag pair and a non-Latin scalar test word counting.
    const std::vector<std::string> pieces = {
        "<phoneme ph='a'>x</phoneme>", "<phoneme ph='b c'>", "</phoneme>", "<sub alias='s t'>u</sub>",
        "<say-as interpret-as='cardinal'>12</say-as>", "<say-as interpret-as='digits'>", "</say-as>",
        " ", "word", "don't", "3.5", "\U0001F600", "\u0600", "e\u0301", "\U0001F1FA\U0001F1F8", ",", "\n", "<", ">"};
    std::mt19937 random(118);
    for (int round = 0; round < 1500; ++round) {
        const std::string text = randomMarkup(random, pieces, 1 + random() % 16);
        const auto fast = SSMLProcessor::process(text);
        const auto literal = literalProcess(text);
        // The ASSERTs stop at the first mismatch, so the override loop never indexes past the
        // literal result.
        ASSERT_EQ(fast.text, literal.text) << text;
        ASSERT_EQ(fast.phoneticOverrides.size(), literal.phoneticOverrides.size()) << text;
        for (std::size_t i = 0; i < fast.phoneticOverrides.size(); ++i) {
            EXPECT_EQ(fast.phoneticOverrides[i].wordIndex, literal.phoneticOverrides[i].wordIndex) << text;
            EXPECT_EQ(fast.phoneticOverrides[i].raw, literal.phoneticOverrides[i].raw) << text;
        }
    }
}

// Counting at many offsets in one pass gives the counts of each prefix, also where a character
// of the whole text straddles the offset (a prepended mark, a flag pair, a combining mark).
TEST(SSMLProcessorTests, WordCountsAtManyOffsetsAgreeWithCountingEachPrefix) {
    const std::vector<std::string> pieces = {"a", "7", "'", " ", ".", "\u0600", "\u0301", "\U0001F1FA", "\u200D",
                                             "\U0001F468", "<", "\u00BD", "#", "\r", "\n", "\u1100", "\u1161"};
    std::mt19937 random(21118);
    for (int round = 0; round < 1000; ++round) {
        const std::string text = randomMarkup(random, pieces, random() % 20);
        std::vector<std::size_t> offsets;
        // Offsets advance one scalar at a time, so none falls inside a UTF-8 sequence. The range
        // includes text.size(), and about one offset in three is kept, in increasing order.
        for (std::size_t offset = 0; offset <= text.size(); offset += platform::text::decodeScalar(text, offset).length) {
            if (random() % 3 == 0) offsets.push_back(offset);
            // Stops once the end offset has been considered, so decodeScalar is never asked to
            // read past the text.
            if (offset == text.size()) break;
        }
        // Takes the increasing offsets in one call and returns one count per offset, in the same
        // order.
        const auto counts = SSMLProcessor::countWordsBeforeIndices(text, offsets);
        ASSERT_EQ(counts.size(), offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(counts[i], SSMLProcessor::countWordsBeforeIndex(text, offsets[i])) << text << " @" << offsets[i];
        }
    }
}

}  // namespace
}  // namespace tessaphone
