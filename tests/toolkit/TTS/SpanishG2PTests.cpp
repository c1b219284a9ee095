/*
 * Tests SpanishG2P. phonemizeWord turns single words into IPA strings at a chosen stress level, ˈ
 * marking primary and ˌ secondary stress, and long chains of trailing "mente" are handled.
 * phonemize covers whole sentences with a small lexicon, and isAcronym, spell, applyAllophones and
 * foldForeign are checked on their own.
 */
#include <gtest/gtest.h>

#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"

namespace tessaphone {
namespace {

using namespace SpanishG2P;

TEST(SpanishG2PTest, WordPhonology) {
    const struct {
        std::string word;
        Stress stress;
        std::string expected;
    } cases[] = {
        {"", Stress::primary, ""},
        {"ßß", Stress::primary, ""},
        {"pst", Stress::primary, "pst"},
        {"bien", Stress::primary, "bjˈen"},
        {"cuento", Stress::primary, "kwˈɛnto"},
        {"hoy", Stress::primary, "ˈoɪ"},
        {"aire", Stress::primary, "ˈIɾe"},
        {"muy", Stress::primary, "mˈuj"},
        {"ciudad", Stress::primary, "θjudˈad"},
        {"prohibir", Stress::primary, "pɾˌoibˈiɾ"},
        {"comunicación", Stress::primary, "kˌomunˌikaθjˈon"},
        {"rápidamente", Stress::primary, "rˈapidamˈente"},
        {"guerra", Stress::primary, "ɡˈera"},
        {"pingüino", Stress::primary, "pinɡwˈino"},
        {"taxi", Stress::primary, "tˈaksi"},
        {"chico", Stress::primary, "ʧˈiko"},
        {"llave", Stress::primary, "ʎˈabe"},
        {"honra", Stress::primary, "ˈonra"},
        {"pero", Stress::primary, "pˈeɾo"},
        {"café", Stress::primary, "kafˈe"},
        {"árbol", Stress::primary, "ˈaɾbol"},
        {"estoy", Stress::primary, "estˈoɪ"},
        {"François", Stress::primary, "fɾˈankoɪs"},
        {"cliente", Stress::primary, "kliˈɛnte"},
        {"bien", Stress::none, "bjen"},
        {"bien", Stress::secondary, "bjˌen"},
    };
    for (const auto& c : cases) EXPECT_EQ(phonemizeWord(c.word, c.stress), c.expected) << c.word;
    // foldForeign removes diacritics and drops characters with no Spanish counterpart, here the
    // sharp s and the digit.
    EXPECT_EQ(foldForeign("çàïß1"), "cai");
}

TEST(SpanishG2PTest, TrailingMenteRepeatsAreStrippedWithoutRecursion) {
    EXPECT_EQ(phonemizeWord("rápidamentemente", Stress::primary), "rˈapidamˈentemˈente");
    // At secondary stress, an adverb in -mente gets a single mark, on the stem.
    EXPECT_EQ(phonemizeWord("rápidamente", Stress::secondary), "rˌapidamente");  // one word, one mark
    std::string word = "clara";
    std::string expected = phonemizeWord("clara", Stress::primary);
    // 200,000 extra "mente" suffixes make a word of about a million characters. Each appended
    // suffix is expected to read as one stressed "mˈente".
    for (int i = 0; i < 200'000; ++i) {
        word += "mente";
        expected += "mˈente";
    }
    EXPECT_EQ(phonemizeWord(word, Stress::primary), expected);
}

TEST(SpanishG2PTest, Sentences) {
    DuvozaVirLexicon lexicon;
    // lower maps lowercase words to pronunciations that phonemize uses in place of the rules.
    lexicon.lower = {{"de", "dˈe"}, {"boca", "bˈoka"}};
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" 12 3 ", ""},
        {"¿Qué dices, un beso?", "¿kˈe ðˈiθes, ˈum bˈeso?"},
        {"¿Qué?", "¿kˈe?"},
        {"hablo de", "ˈaβlo ðˈe"},          // a final function word is stressed and found in the lexicon
        {"pan y vino", "pˈan i βˈino"},
        {"BBC y ONU", "bˌeβˌeθˈe i ˈonu"},
        {"A B", "a βˈe"},
        {"red amplia", "rˈeð amplˈia"},
        {"red, amplia", "rˈed, amplˈia"},
        {"la boca", "la βˈoka"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"nada / dado", "nˈaða / ðˈaðo"},
        {"sol 你好 luna", "sˈol  lˈuna"},
        {"« hola » y “ bien ”", "“ˈola” i “bjˈen”"},
        {"l'apto", "l ˈapːto"},
    };
    for (const auto& c : cases) EXPECT_EQ(phonemize(c.text, lexicon), c.expected) << c.text;
    // A single consonant capital counts as an acronym, a single vowel capital does not, and
    // neither does mixed case.
    EXPECT_TRUE(isAcronym("B"));
    EXPECT_FALSE(isAcronym("A"));
    EXPECT_FALSE(isAcronym("Bbc"));
    // spell drops the digit and spells only the letter.
    EXPECT_EQ(spell("x1"), "ˈekis");
    // With a vowel before it and the boundary flag set, b becomes β. Without a previous sound, the
    // text is unchanged.
    EXPECT_EQ(applyAllophones("bˈoda", U'a', true), "βˈoda");
    EXPECT_EQ(applyAllophones("abt", std::nullopt, false), "abt");
}

}  // namespace
}  // namespace tessaphone
