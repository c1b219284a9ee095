/*
 * Unit tests for FrenchPhonology's free functions. They cover mapping general IPA onto the voice's
 * notation with the spelled word as a hint, and finding the last vowel. They also test adding and
 * stripping stress, lexicon lookup with the h-aspiré flag, and phonemes for compounds and elided
 * words. The last two tests cover acronym spelling and liaison with its vowel test. Each table row
 * is streamed with its word, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone {
namespace {

using namespace FrenchPhonology;

TEST(FrenchPhonologyTest, MapsGeneralIpaOntoTheVoicesNotation) {
    const struct {
        std::string phonemes;
        std::string word;
        std::string expected;
    } cases[] = {
        {"gʁɑ̃", "", "ɡʁɑ̃"},        {"ɥit", "", "yit"},          {"ʼaʁi‿o", "", "aʁio"},
        {"apsɑ̃", "absent", "absɑ̃"}, {"pti", "petit", "pəti"},    {"ʁlve", "relevé", "ʁlve"},
        {"mzyʁ", "mesure", "mzyʁ"},  {"bel", "belle", "bɛl"},     {"teʁ", "terre", "tɛʁ"},
        {"ʒɔli", "joli", "ʒoli"},    {"ɔm", "homme", "ɔm"},       {"sœʁ", "sœur", "sœʁ"},
        {"nœtʁ", "neutre", "nøtʁ"},  {"ameʁəmɑ̃", "amèrement", "ameʁmɑ̃"},
        {"ɡaɲe", "", "ɡanje"},       {"muɲ", "", "muɲ"},          {"baɲ", "", "banj"},
        {"ublije", "oublier", "ublie"}, {"kot", "côte", "koːt"},  {"syʁ", "sûr", "syːʁ"},
        {"pɔʁti", "", "pɔʁti"},      {"pɔli", "", "poli"},      {"bɔ̃", "", "bɔ̃"},
    };
    // Traces: "ɥ" becomes "y", and "ʼ" and "‿" are removed. "absent" turns the model's "p" back
    // into "b", and "petit" restores the dropped "ə". Circumflex spellings lengthen the vowel
    // ("koːt"). An empty word gives the mapping no spelling hint.
    for (const auto& c : cases) EXPECT_EQ(mapToEspeak(c.phonemes, c.word), c.expected) << c.word << " " << c.phonemes;

    // Indices count scalars. In "pətitə" the vowels sit at 1, 3 and 5, and the final schwa is
    // passed over, giving 3. In "lə" the schwa is the only vowel, giving 1. With no vowel the
    // result is -1.
    EXPECT_EQ(lastVowelIndex(U"pətitə"), 3);
    EXPECT_EQ(lastVowelIndex(U"lə"), 1);
    EXPECT_EQ(lastVowelIndex(U"pst"), -1);
}

TEST(FrenchPhonologyTest, LooksUpAndStressesWords) {
    DuvozaVirLexicon lexicon;
    lexicon.lower = {{"est", "e"}, {"héros", "eʁo"}, {"je", "ʒˈə"}, {"porte", "pɔʁt"}, {"clés", "kle"}};
    lexicon.hAspireWords = {"héros"};
    // "est" comes back as the IPA "ɛ", not the lexicon's "e". "Héros" is lower-cased to find its
    // entry and carries the h-aspiré flag.
    EXPECT_EQ(lookup("est", lexicon), Pronunciation::ipa("ɛ"));
    EXPECT_EQ(lookup("Héros", lexicon), Pronunciation::lexicon("eʁo", true));
    EXPECT_EQ(lookup("absent", lexicon), std::nullopt);

    // The mark goes before the vowel lastVowelIndex picks, so "pətitə" is marked at index 3.
    // Stress::none, or a word with no vowel, leaves the text as it was.
    EXPECT_EQ(addStress("bɔ̃ʒuʁ", Stress::primary), "bɔ̃ʒˈuʁ");
    EXPECT_EQ(addStress("pətitə", Stress::primary), "pətˈitə");
    EXPECT_EQ(addStress("lə", Stress::primary), "lˈə");
    EXPECT_EQ(addStress("pst", Stress::primary), "pst");
    EXPECT_EQ(addStress("pəti", Stress::none), "pəti");
    EXPECT_EQ(stripStress("ˌaˈb"), "ab");

    // A lookup answer starting with "ʼ" flags the word h-aspiré, as the "zut" row shows.
    const Lookup find = [&](const std::string& word) -> std::optional<Pronunciation> {
        if (word == "zut") return Pronunciation::ipa("ʼzyt");
        return lookup(word, lexicon);
    };
    const struct {
        std::string word;
        Stress stress;
        std::string phonemes;
        bool hAspire;
    } cases[] = {
        {"je", Stress::none, "ʒə", false},          {"je", Stress::primary, "ʒˈə", false},
        {"je", Stress::secondary, "ʒˌə", false},    {"inconnu", Stress::primary, "", false},
        {"porte-clés", Stress::primary, "pɔʁtklˈe", false}, {"héros", Stress::primary, "eʁˈo", true},
        {"zut", Stress::primary, "zˈyt", true},     {"l'inconnu-porte", Stress::none, "pɔʁt", false},
    };
    // The lexicon's stress on "je" is replaced by the requested one. An unknown word gives "".
    // "porte-clés" joins its parts and stresses only the last. "l'inconnu-porte" keeps only the
    // known part's phonemes.
    for (const auto& c : cases)
        EXPECT_EQ(wordPhonemes(c.word, c.stress, find), std::make_pair(c.phonemes, c.hAspire)) << c.word;
}

TEST(FrenchPhonologyTest, SpellsAcronyms) {
    // The rows show that a lone consonant capital counts while "A", "Y", mixed case, digits, six
    // letters and "É" do not.
    for (const char* word : {"SNCF", "TGV", "B"}) EXPECT_TRUE(isSpelledAcronym(word)) << word;
    for (const char* word : {"RATP", "ONU", "A", "Y", "OK", "ABCDEF", "Sncf", "123", "É"})
        EXPECT_FALSE(isSpelledAcronym(word)) << word;
    // Each letter name gets secondary stress and the last gets primary stress. A letter with no
    // name, such as "é", gives "".
    EXPECT_EQ(spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(spell("w"), "dubləvˈe");
    EXPECT_EQ(spell("é"), "");
}

TEST(FrenchPhonologyTest, Liaison) {
    const struct {
        std::string word;
        std::string phonemes;
        std::string expected;
    } cases[] = {
        {"les", "le", "lez"},       {"mais", "mɛ", "mɛz"},      {"après", "apʁɛ", "apʁɛz"}, {"gris", "ɡʁi", "ɡʁi"},
        {"jus", "ʒy", "ʒy"},        {"grands", "ɡʁɑ̃", "ɡʁɑ̃z"},  {"six", "sis", "siz"},      {"fils", "fis", "fis"},
        {"choses", "ʃoz", "ʃozz"},  {"un", "œ̃", "œ̃n"},          {"bon", "bɔ̃", "bɔ̃n"},      {"l'un", "lœ̃", "lœ̃n"},
        {"maison", "mɛzɔ̃", "mɛzɔ̃"}, {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},   {"est", "ɛ", "ɛt"},         {"avaient", "avɛ", "avɛt"},
        {"disent", "diz", "dizt"},  {"sept", "sɛt", "sɛt"},     {"vient", "vjɛ̃", "vjɛ̃"},   {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},    {"beaucoup", "boku", "bokup"}, {"coup", "ku", "ku"},     {"", "le", "le"},
        {"les", "ˈ", "ˈ"},          {"nez", "ne", "nez"},       {"prix", "pʁi", "pʁiz"},    {"bras", "bʁˈa", "bʁˈaz"},
    };
    // Traces: final s, x or z links with "z", a nasal with "n", d or t with "t", and "neuf" with
    // "v". "trop" and "beaucoup" add "p", but "coup" does not. "gris", "jus", "sept" and "maison"
    // stay as they are, and so do an empty word and phonemes holding only a stress mark.
    for (const auto& c : cases) EXPECT_EQ(applyLiaison(c.word, c.phonemes), c.expected) << c.word;
    // A leading stress mark is skipped, and "w", "j", "ø" and "ə" count as vowel starts. An empty
    // string or a lone stress mark does not.
    for (const char* p : {"ˈami", "wazo", "jø", "ə"}) EXPECT_TRUE(startsWithVowel(p)) << p;
    for (const char* p : {"ˈpaʁ", "", "ˈ"}) EXPECT_FALSE(startsWithVowel(p)) << p;
}

}  // namespace
}  // namespace tessaphone
