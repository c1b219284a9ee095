/*
 * Tests the French front end over the tone model's French lexicon, which SetUp writes to a cache
 * file and loads. `phonemize` drives FrenchPhonology::phonemize with three callbacks: one that
 * checks whether the lexicon holds a word, a lookup that may adjust the entry, and an
 * exact-spelling lookup. The second test wraps the same lexicon in FrenchG2P with a recording
 * fallback. It shows that each unknown word is asked about once, and that the answer, even
 * nullopt, is reused by later calls.
 */
#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone {
namespace {

class FrenchFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& entries = testing::kokoroFrLexicon();
        testing::writeG2PLexiconCache(directory_.path() / "fr.json", entries.lower, entries.caseSensitive,
                                      testing::kokoroFrHAspire());
        // lexicon_ starts default-constructed and is replaced here, before any test body runs.
        lexicon_ = DuvozaVirLexicon::load(directory_.path() / "fr.json");
    }
    std::string phonemize(const std::string& text) {
        return FrenchPhonology::phonemize(
            text, [&](const std::string& word) { return lexicon_.lookup(word).has_value(); },
            [&](const std::string& word) { return FrenchPhonology::lookup(word, lexicon_); },
            [&](const std::string& word) { return FrenchPhonology::lookupExact(word, lexicon_); });
    }

    testing::TemporaryDirectory directory_;
    DuvozaVirLexicon lexicon_;
};

TEST_F(FrenchFrontEndTest, SentenceShapes) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"123", ""},
        {"Tout le monde.", "tulmˈɔ̃d."},
        {"etc.", "ɛtseteʁˈa."},
        {"Est-ce que tu viens ?", "ɛs kə ty vjˈɛ̃ ?"},
        {"C'est-à-dire", "sɛtadˈiʁ"},
        {"parce", ""},
        {"l'homme", "lˈɔm"},
        {"jusqu' homme", "ʒysk ˈɔm"},
        {"aujourd'hui", "oʒuʁdyˈi"},
        {"Je le veux.", "ʒə lə vˈø."},
        {"Dis-moi", "dˈimwˌa"},
        {"a-t-il", "atil"},
        {"il fait-il", "il fˈɛtil"},
        {"les amis", "lez amˈi"},
        {"les, amis", "lˈe, amˈi"},
        {"les héros", "le eʁˈo"},
        {"Bonjour, monde !", "bɔ̃ʒˈuʁ, mˈɔ̃d !"},
        {"zzz qqq monde", "mˈɔ̃d"},
        // A word with capitals is looked up as written first: "Paris" has its own entry, the
        // lower-cased table reads "paris" as "x".
        {"SNCF Paris", "ˌɛsˌɛnsˌeˈɛf paʁˈi"},
        {"Paris paris PARIS", "paʁˈi x x"},
        {"d'Paris", "dpaʁˈi"},
        {"Est.", "ˈɛ."},  // a citation form keeps its place for a capitalised word
        {"« les amis »", "“ lez amˈi ”"},
        {"c\u2019est l\u2019ami", "sɛ lamˈi"},
    };
    // Words with no entry ("zzz", "123", "parce") drop out. "les amis" gains liaison "z", but a
    // comma or the h-aspiré "héros" blocks it. Guillemets become curly quotes, and curly
    // apostrophes elide like straight ones.
    for (const auto& c : cases) EXPECT_EQ(phonemize(c.text), c.expected) << c.text;
    // The expected tokens show "jusqu'" keeping its apostrophe and a leading apostrophe standing
    // alone. The trailing hyphen of "a-b-" is split off, and "_3" is dropped from "c_3".
    const auto tokens = FrenchPhonology::tokenize("jusqu' 'a-b- c_3");
    const std::vector<FrenchPhonology::Token> expected = {
        {"jusqu'", true, false}, {"'", false, true}, {"a-b", true, false}, {"-", false, false}, {"c", true, true}};
    EXPECT_EQ(tokens, expected);
}

TEST_F(FrenchFrontEndTest, TheFallbackIsAskedOncePerUnknownLetterWord) {
    std::vector<std::string> asked;
    // "zut" has no answer, "hibou" answers with the h-aspiré mark, and every other word answers
    // "kat".
    FrenchG2P g2p(lexicon_, [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        if (word == "zut") return std::nullopt;
        if (word == "hibou") return "ʼibu";
        return "kat";
    });
    EXPECT_EQ(g2p.phonemize("Les amis"), "lez amˈi");
    EXPECT_TRUE(asked.empty());
    // "chat" is asked once though it appears three times, counting its place in "chat-zut". "zut"
    // is asked once and then drops out of the output.
    EXPECT_EQ(g2p.phonemize("chat chat zut chat-zut."), "kˈat kˈat kˈat.");
    EXPECT_EQ(asked, (std::vector<std::string>{"chat", "zut"}));
    EXPECT_EQ(g2p.phonemize("zut chat"), "kˈat");
    EXPECT_EQ(asked.size(), 2u);
    // Words found in the lexicon never reach the fallback, in either case form.
    EXPECT_EQ(g2p.phonemize("Paris, paris."), "paʁˈi, x.");
    EXPECT_EQ(asked.size(), 2u);
    // An answer beginning with "ʼ" marks the word h-aspiré: no liaison before it.
    EXPECT_EQ(g2p.phonemize("les hibou"), "le ibˈu");

    FrenchG2P failing(lexicon_, [](const std::string&) -> std::optional<std::string> {
        throw std::runtime_error("model broke");
    });
    // An exception from the fallback reaches the caller unchanged.
    EXPECT_THROW(failing.phonemize("chat"), std::runtime_error);
}

}  // namespace
}  // namespace tessaphone
