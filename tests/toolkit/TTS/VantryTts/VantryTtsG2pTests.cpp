/*
 * Exercises VantryTtsG2p on small tables written by the fixture. The lexicon rows carry
 * tab-separated forms after the key: mid, final, unstressed, vowel, pause, start and rvar. The aux
 * file gives phrases, homographs, flag sets and letter names. Most tests call phonemizeClause,
 * which takes items with one break flag each and returns one pronunciation per spoken unit, or
 * phonemize, which takes raw text. The last two tests load the shipped resource bundle instead.
 */
#include <gtest/gtest.h>

#include "platform/log/LogSink.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/toolkit/TTS/VantryTts/VantryTtsG2pFixture.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2pResources.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsTokenizer.hpp"

namespace tessaphone {
namespace {

using Item = VantryTtsG2p::Item;
using testing::VantryTtsG2pFixture;

// The tables of the worked examples: flag words, a homograph, a phrase, pause words, capitals,
// context rows and letter names.
constexpr const char* kLexicon =
    "read\tɹˈiːd\n"
    "i\tˈaɪ\n"
    "have\thˈæv\n"
    "been\tbˈɪn\n"
    "never\tnˈɛvɚ\n"
    "of\tʌv\t\təv\n"
    "course\tkˈɔːɹs\n"
    "not\tnˈɑːt\n"
    "apples\tˈæpəlz\n"
    "pears\tpˈɛɹz\tpˈɛɹzF\t\t\tpˈɛɹzP\n"
    "and\tænd\n"
    "plums\tplˈʌmz\n"
    "nasa\tnˈæsə\n"
    "a\tɐ\n"
    "at\tæt\t\tɐt\tæɾ\n"
    "there\tðɛɚ\t\tðɚ\tðɛɚɹ\n"
    "it\tɪt\n"
    "home\thˈoʊm\n"
    "well\twˈɛl\n"
    "known\tnˈoʊn\n"
    "dog\tdˈɔɡ\n"
    "phone\tfˈoʊn\n"
    "box\tbˈɑːks\n"
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\n"
    "bye\tbˈaɪ\n"
    "what\twˈʌt\n"
    "now\tnˈaʊ\n"
    "wait\twˈeɪt\n"
    "he\thˈiː\n"
    "said\tsˈɛd\n"
    "yes\tjˈɛs\n"
    "loudly\tlˈaʊdli\n"
    "example\tɪɡzˈæmpəl\n"
    "com\tkˈɑːm\n"
    "rock'n'roll\tɹˈɑːkənɹˈoʊl\n"
    "to\ttə\n";

constexpr const char* kAux = R"({
    "phrases": {"of course": {"mid": "ʌvkˈɔːɹs"}},
    "homographs": {"read": {"verb": "ɹˈiːd", "past": "ɹˈɛd"}},
    "flag_sets": {"verbf": ["to"], "pastf": ["have"], "pause": ["and"], "allcaps": ["nasa"]},
    "letters": {"b": "bˈiː", "c": "sˈiː", "i": "ˈaɪ", "x": "ˈɛks", "q": "kjˈuː", "w": "dˈʌbəljuː", "z": "zˈiː",
                "r": "ˈɑːɹ", "d": "dˈiː"}
})";

class VantryTtsG2pTest : public ::testing::Test {
protected:
    // Turns plain strings into word items and pads breaks with false up to the item count, so a
    // caller lists flags only as far as the last one it needs.
    std::vector<std::string> clause(const std::vector<std::string>& words, std::vector<bool> breaks = {}) const {
        std::vector<Item> items;
        for (const auto& w : words) items.push_back(Item::word(w));
        breaks.resize(items.size(), false);
        return g2p_.phonemizeClause(items, true, breaks);
    }
    VantryTtsG2pFixture fixture_;
    // Declared after fixture_, and members initialise in declaration order, so the fixture's
    // directory exists and its files are written before g2p_ is built.
    VantryTtsG2p g2p_ = fixture_.build(kLexicon, kAux);
};

// "to" is in verbf and "have" is in pastf, so the first picks the homograph's verb form and the
// second its past form. "been" between "have" and "read" keeps the past form, while adding "never"
// returns it to the verb form.
TEST_F(VantryTtsG2pTest, HomographsFollowFlagWords) {
    struct Case {
        std::vector<std::string> words;
        std::string read;  // pronunciation of the last unit
    };
    const std::vector<Case> cases = {
        {{"to", "read"}, "ɹˈiːd"},
        {{"I", "have", "read"}, "ɹˈɛd"},
        {{"read"}, "ɹˈiːd"},
        {{"have", "been", "read"}, "ɹˈɛd"},
        {{"have", "never", "been", "read"}, "ɹˈiːd"},
    };
    for (const auto& c : cases) EXPECT_EQ(clause(c.words).back(), c.read) << c.words.size();
    // flagWord reduces a contraction, with either apostrophe, to the flag word it contains, and
    // lower-cases "I". An already lower-case "i" yields nothing.
    EXPECT_EQ(VantryTtsG2p::flagWord("doesn't"), "does");
    EXPECT_EQ(VantryTtsG2p::flagWord("won’t"), "will");
    EXPECT_EQ(VantryTtsG2p::flagWord("I"), "i");
    EXPECT_EQ(VantryTtsG2p::flagWord("i"), std::nullopt);
    EXPECT_EQ(VantryTtsG2p::flagWord("we'll"), "will");
    EXPECT_EQ(VantryTtsG2p::flagWord("they've"), "have");
    EXPECT_EQ(VantryTtsG2p::flagWord("it's"), "is");
    // With these counter values the capitalised, inflected "Reads" gets the verb key, while plain
    // "read" gets none.
    VantryTtsG2p::Counters counters{0, 1, 0, 0};
    EXPECT_EQ(counters.homographKey("Reads"), "verb");
    EXPECT_EQ(counters.homographKey("read"), std::nullopt);
}

TEST_F(VantryTtsG2pTest, PhrasesPausesAndCapitals) {
    // "of course" matches the phrase table and is spoken as one unit using the phrase's mid form.
    EXPECT_EQ(clause({"of", "course", "not"}), (std::vector<std::string>{"ʌvkˈɔːɹs", "nˈɑːt"}));
    // At the end the entry has no final form: the words' own rows speak.
    EXPECT_EQ(clause({"of", "course"}), std::vector<std::string>{"ʌv kˈɔːɹs"});
    // A quote between the words prevents the phrase.
    EXPECT_EQ(clause({"of", "course"}, {false, true}).size(), 2u);
    // "and" after two items places a break, so "pears" takes its pause form.
    EXPECT_EQ(clause({"apples", "pears", "and", "plums"})[1], "pˈɛɹzP");
    // With only one item before "and", or with "and" last in the clause, "pears" keeps its mid
    // form.
    EXPECT_EQ(clause({"pears", "and", "plums"})[0], "pˈɛɹz");
    EXPECT_EQ(clause({"apples", "pears", "and"})[1], "pˈɛɹz");
    // "nasa" is in allcaps, so NASA is looked up in the lexicon. BBC is not, so it is spelled
    // letter by letter, with secondary stress on every letter except the last. A single capital
    // "A" is read as the word.
    EXPECT_EQ(clause({"NASA", "home"})[0], "nˈæsə");
    EXPECT_EQ(clause({"BBC", "home"})[0], "bˌiːbˌiːsˈiː");
    EXPECT_EQ(clause({"A", "home"})[0], "ɐ");
}

TEST_F(VantryTtsG2pTest, ContextFormsOfRows) {
    // Unstressed "at" links by a flap before a vowel when nothing stressed follows.
    EXPECT_EQ(clause({"at", "it"})[0], "ɐɾ");
    EXPECT_EQ(clause({"at", "home"})[0], "æt");  // a stressed unit follows
    // Before an unstressed literal that begins with a consonant, "at" takes its plain unstressed
    // form.
    EXPECT_EQ(g2p_.phonemizeClause({Item::word("at"), Item::literal("bɐ")}, true, {false, false})[0], "ɐt");
    // Last in the clause, and with no final form in its row, "at" keeps its mid form.
    EXPECT_EQ(clause({"home", "at"})[1], "æt");
    // The result is the unstressed form "ðɚ" followed by a linking "ɹ" before the vowel of "it".
    EXPECT_EQ(clause({"there", "it"})[0], "ðɚɹ");
    // Hyphenated word the lexicon lacks: the parts' forms, joined.
    EXPECT_EQ(g2p_.phonemizeClause({Item::hyph({"well", "known"})}, true, {false}),
              std::vector<std::string>{"wˈɛlnˈoʊn"});
    // A hyphen part missing from the lexicon is spelled just as it would be as a word of its own.
    EXPECT_EQ(g2p_.phonemizeClause({Item::hyph({"well", "BBC"})}, true, {false}),
              std::vector<std::string>{"wˈɛlbˌiːbˌiːsˈiː"});
    EXPECT_TRUE(g2p_.phonemizeClause({}, true, {}).empty());
}

TEST_F(VantryTtsG2pTest, WordsOutsideTheLexicon) {
    // letterNameWithStress replaces a primary stress mark with the given mark. When the name has
    // no mark, including when it is empty, the mark is put in front.
    EXPECT_EQ(VantryTtsG2p::letterNameWithStress("bˈiː", "ˌ"), "bˌiː");
    EXPECT_EQ(VantryTtsG2p::letterNameWithStress("ˈɛks", "ˈ"), "ˈɛks");
    EXPECT_EQ(VantryTtsG2p::letterNameWithStress("", "ˈ"), "ˈ");
    EXPECT_EQ(VantryTtsG2p::letterNameWithStress("ʃ", "ˈ"), "ˈʃ");
    // spellLetters skips dots and characters that have no letter name, so "42" gives an empty
    // string.
    EXPECT_EQ(g2p_.spellLetters("BBC"), "bˌiːbˌiːsˈiː");
    EXPECT_EQ(g2p_.spellLetters("B.C."), "bˌiːsˈiː");
    EXPECT_EQ(g2p_.spellLetters("42"), "");
    // suffixS adds "z" after a voiced sound, "s" after a voiceless one ("kˈæt" gives "kˈæts"), and
    // "ɪz" after a sibilant such as "ks" or "ʃ". An empty pronunciation stays empty.
    for (const auto& [pron, plural] : std::vector<std::pair<std::string, std::string>>{
             {"dˈɔɡ", "dˈɔɡz"}, {"bˈɑːks", "bˈɑːksɪz"}, {"kˈæt", "kˈæts"}, {"", ""}, {"wˈɪʃ", "wˈɪʃɪz"}}) {
        EXPECT_EQ(VantryTtsG2p::suffixS(pron), plural);
    }
    // camelParts splits before a capital that follows a lower-case letter, and before the last
    // capital of a run when a lower-case letter follows it ("HTMLParser"). An apostrophe stays
    // with the part before it, a hyphen opens a new part, and an all-capital or all-lower-case
    // word stays whole.
    const std::vector<std::pair<std::string, std::vector<std::string>>> camel = {
        {"iPhone", {"i", "Phone"}}, {"HTMLParser", {"HTML", "Parser"}}, {"McDonald", {"Mc", "Donald"}},
        {"NASA", {"NASA"}},         {"hello", {"hello"}},              {"O'Neil", {"O'", "Neil"}},
        {"ABc", {"A", "Bc"}},       {"AB-c", {"AB", "-c"}},
    };
    for (const auto& [word, parts] : camel) EXPECT_EQ(VantryTtsG2p::camelParts(word), parts) << word;
    // oovPron strips a possessive or plural ending in each of the listed shapes and applies
    // suffixS to the base, so all four dog rows give "dˈɔɡz". "XB" is spelled with primary stress
    // on the last letter. Camel parts are looked up one by one and joined by a space. "é" has no
    // letter name, so only its stress mark remains.
    const std::vector<std::pair<std::string, std::string>> oov = {
        {"dog's", "dˈɔɡz"},     {"dogs'", "dˈɔɡz"},       {"dogs", "dˈɔɡz"},    {"Dog’s", "dˈɔɡz"},
        {"XB", "ˌɛksbˈiː"},      {"iPhone", "ˈaɪ fˈoʊn"}, {"qwzx", "kjˌuːdˌʌbəljuːzˌiːˈɛks"},
        {"é", "ˈ"},              {"boxes", "bˌiːˌˌɛksˌˈ"},
    };
    for (const auto& [word, pron] : oov) EXPECT_EQ(g2p_.oovPron(word), pron) << word;
    // firstPhone skips stress marks and returns nothing when only marks are left.
    EXPECT_EQ(VantryTtsG2p::firstPhone("ˈɛks"), "ɛ");
    EXPECT_EQ(VantryTtsG2p::firstPhone("ˌˈ"), std::nullopt);
}

TEST_F(VantryTtsG2pTest, PhonemizesTextClauseByClause) {
    // A clause mark followed by a space is kept, and the next clause follows with no space
    // between. The same mark with no space after it, as in "What?Now" or "bye,what", is dropped.
    // Ellipses vanish, a spaced dash becomes "; ", a spaced hyphen leaves two separate words, and
    // a newline acts as a space. Text with no speakable word yields an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   \n ", ""},
        {"& * #", ""},
        {"Hello, world. Bye!", "həlˈoʊ, wˈɜːld.bˈaɪ!"},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"What?Now", "wˈʌtnˈaʊ"},
        {"What? Now", "wˈʌt?nˈaʊ"},
        {"Wait… what", "wˈeɪtwˈʌt"},
        {"Wait... what", "wˈeɪtwˈʌt"},
        {"Wait — what", "wˈeɪt; wˈʌt"},
        {"well-known", "wˈɛlnˈoʊn"},
        {"well - known", "wˈɛl nˈoʊn"},
        {"rock'n'roll", "ɹˈɑːkənɹˈoʊl"},
        {"Hello\nworld", "həlˈoʊ wˈɜːld"},
        {"bye,what", "bˈaɪ wˈʌt"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p_.phonemize(text), phonemes) << text;
    // rawTokens splits between ASCII and other letters and between letters and digits. Offsets
    // count scalars, not bytes: "é" spans 3 to 4, and "R" starts at 5 even though "café " takes
    // six bytes.
    const auto tokens = VantryTtsG2p::rawTokens("café R2D2");
    std::vector<std::string> texts;
    for (const auto& token : tokens) texts.push_back(token.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"caf", "é", "R", "2", "D", "2"}));
    EXPECT_EQ(tokens[1].start, 3);
    EXPECT_EQ(tokens[1].end, 4);
    EXPECT_EQ(tokens[2].start, 5);
}

TEST_F(VantryTtsG2pTest, QuotesMarkBreaks) {
    // A break before "yes" and before "loudly" keeps "said" and "yes" in their pause forms.
    VantryTtsG2pFixture fixture;
    const auto g2p = fixture.build(
        "he\thˈiː\nsaid\tsˈɛd\t\t\t\tsˈɛdP\nyes\tjˈɛs\t\t\t\tjˈɛsP\nyes'\tjˈɛs\t\t\t\tjˈɛsQ\nloudly\tlˈaʊdli\n",
        VantryTtsG2pFixture::emptyAux);
    EXPECT_EQ(g2p.phonemize("He said \"yes\" loudly"), "hˈiː sˈɛdP jˈɛsP lˈaʊdli");
    // Single quotes still give "said" its pause form but leave "yes" in its mid form.
    EXPECT_EQ(g2p.phonemize("He said 'yes' loudly"), "hˈiː sˈɛdP jˈɛs lˈaʊdli");
    // A quote that opens the text marks no break, so no pause form appears.
    EXPECT_EQ(g2p.phonemize("\"He said"), "hˈiː sˈɛd");
}

TEST(VantryTtsShippedResourcesTest, BundleIsFoundInTheFirstFolderThatHoldsIt) {
    // locate returns the bundle folder inside the first listed directory that holds it, skipping
    // an empty path. When no listed directory holds it, the result is nullopt.
    testing::TemporaryDirectory directory;
    const auto without = directory.path() / "without";
    const auto with = directory.path() / "with";
    std::filesystem::create_directories(without);
    std::filesystem::create_directories(with / VantryTtsG2pResources::bundleName);
    EXPECT_EQ(VantryTtsG2pResources::locate({{}, without, with, without}), with / VantryTtsG2pResources::bundleName);
    EXPECT_EQ(VantryTtsG2pResources::locate({without}), std::nullopt);
}

TEST(VantryTtsShippedResourcesTest, EverySymbolOfAParagraphHasATokenId) {
    ASSERT_TRUE(VantryTtsG2pResources::bundle().has_value()) << "the resource bundle is copied beside the tests";
    // A default-constructed VantryTtsG2p loads the shipped bundle, which is why the entry count is
    // in the hundreds of thousands.
    const VantryTtsG2p g2p;
    EXPECT_GT(g2p.entries().size(), 100000u);
    const VantryTtsTokenizer tokenizer(std::filesystem::path(VANTRYTTS_FIXTURES) / "tokens.txt");
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    const std::string paragraph =
        "On March 3rd, 1998, Dr. Smith paid $5.50 for 3/4 of a pound of coffee -- about 12% more than "
        "last year! \"Can't we read it again?\" she asked. The iPhone, the BBC and NASA's well-known "
        "state-of-the-art labs (in New York) have read 1,234,567 records; it's 3.14 times bigger… "
        "Wait — what? O'Neil's café sells McDonald's-style burgers.";
    const std::string phonemes = g2p.phonemize(paragraph);
    EXPECT_FALSE(phonemes.empty());
    const auto ids = tokenizer.tokenIds(phonemes);
    // Each Unicode scalar of the output must map to exactly one token id, and the recording sink
    // must catch no entry from the tokenizer's log category. Together these require every symbol
    // emitted for this paragraph to appear in tokens.txt.
    EXPECT_EQ(ids.size(), platform::text::scalarCount(phonemes));
    for (const auto& entry : sink.entries()) EXPECT_NE(entry.category, "VantryTtsTokenizer") << entry.message;
    EXPECT_NE(phonemes.find("ɹˈɛd"), std::string::npos) << phonemes;  // "have read"
    EXPECT_NE(phonemes.find("bˌiːbˌiːsˈiː"), std::string::npos) << phonemes;
}

}  // namespace
}  // namespace tessaphone
