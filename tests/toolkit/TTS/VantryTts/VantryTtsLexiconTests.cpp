/*
 * Checks how VantryTtsG2p reads its two files. The deflated lexicon is split into rows and then
 * into tab-separated fields. The aux JSON's four top-level objects fill the phrase, homograph,
 * flag-set and letter tables. Malformed aux content and damaged lexicon bytes end construction
 * with a VantryTtsError whose detail text the tests compare. JSON that does not parse, and a
 * missing file, surface as the library's own exceptions instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/TTS/VantryTts/VantryTtsG2pFixture.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

namespace tessaphone {
namespace {

using testing::VantryTtsG2pFixture;

// Runs action and yields the detail of the VantryTtsError it throws, matched against kind
// tokenizerFailed. "(no error)" is the text compared when nothing is thrown.
std::string failure(const std::function<void()>& action) {
    return testing::failureDetailOf<VantryTtsError>(action, VantryTtsError::Kind::tokenizerFailed,
                                                    &VantryTtsError::detail, "(no error)");
}

TEST(VantryTtsLexiconTest, ReadsRowsFieldByField) {
    VantryTtsG2pFixture fixture;
    const auto g2p = fixture.build(
        "read\tɹˈiːd\n"
        "lead\tlˈiːd\t\tlɪd\n"
        "onlykey\n"
        "\n"
        "nine\t1\t2\t3\t4\t5\t6\t7\t8\t9\n"
        "\t\t\n"
        "Polish\tpˈoʊlɪʃ\n"
        "Polish\tpˈoʊlɪʃ2\n"
        "polish\tpˈɑːlɪʃ\n"
        "crlf\tkɹlf\r\n"
        "don't\tdˈoʊnt\n"
        "Don’t\tnever\n",
        VantryTtsG2pFixture::emptyAux);
    const auto& e = g2p.entries();
    // The twelve rows give nine entries. The row with no tab and the blank row are dropped, the
    // repeated "Polish" keeps a single entry, "\t\t" yields the empty key, and "don't" and its
    // curly-apostrophe form stay distinct keys.
    EXPECT_EQ(e.size(), 9u);
    EXPECT_EQ(e.at("read").mid, "ɹˈiːd");
    EXPECT_FALSE(e.at("read").final || e.at("read").unstr || e.at("read").rvar);
    // An empty field is an absent form, not an empty one.
    EXPECT_FALSE(e.at("lead").final.has_value());
    EXPECT_EQ(e.at("lead").unstr, "lɪd");
    EXPECT_EQ(e.count("onlykey"), 0u);
    const auto& nine = e.at("nine");
    EXPECT_EQ(nine.mid, "1");
    EXPECT_EQ(nine.final, "2");
    EXPECT_EQ(nine.unstr, "3");
    EXPECT_EQ(nine.vowel, "4");
    EXPECT_EQ(nine.pause, "5");
    EXPECT_EQ(nine.start, "6");
    EXPECT_EQ(nine.rvar, "7");  // the ninth field is ignored
    EXPECT_EQ(e.at("").mid, "");
    EXPECT_EQ(e.at("Polish").mid, "pˈoʊlɪʃ2");  // the last line wins
    EXPECT_EQ(e.at("polish").mid, "pˈɑːlɪʃ");
    // Rows split only at "\n", so a CR stays at the end of the last field.
    EXPECT_EQ(e.at("crlf").mid, "kɹlf\r");
    // lookup: U+2019 becomes an apostrophe, then the lower-case form is tried.
    EXPECT_EQ(g2p.lookup("Don’t")->mid, "dˈoʊnt");
    // The apostrophe is replaced before the exact lookup, so lookup never returns the "Don’t" row
    // that holds "never".
    EXPECT_EQ(g2p.lookup("DON'T")->mid, "dˈoʊnt");
    EXPECT_EQ(g2p.lookup("Polish")->mid, "pˈoʊlɪʃ2");
    // "Polish" matches exactly before any lower-casing, so only "POLISH" falls through to the
    // lower-case row.
    EXPECT_EQ(g2p.lookup("POLISH")->mid, "pˈɑːlɪʃ");
    EXPECT_EQ(g2p.lookup("missing"), nullptr);
}

TEST(VantryTtsLexiconTest, AuxiliaryTables) {
    VantryTtsG2pFixture fixture;
    const auto g2p = fixture.build("a\tɐ\n", R"({
        "phrases": {"of course": {"mid": "ʌvkˈɔːɹs"}, "as a  matter of fact": {"r": "x", "mid": ""},
                    "going to": {"flags": ["$atend"], "final": 5}, "kind of": {"flags": "$atend", "start": "k"}},
        "homographs": {"read": {"verb": "ɹˈiːd", "past": "ɹˈɛd"}},
        "flag_sets": {"verbf": ["to"], "pastf": ["have"], "pause": ["and"], "brk": ["which"],
                      "allcaps": ["nasa", "usa"], "abbrev": ["usa"], "other": []},
        "letters": {"b": "bˈiː"},
        "extra": 1})");
    // "as a  matter of fact" counts five words despite its double space, which makes
    // maxPhraseLength 5. With no phrases at all it is 1.
    EXPECT_EQ(g2p.maxPhraseLength(), 5);
    const auto& going = g2p.phrases().at("going to");
    // "$atend" inside a flags array sets atEndOnly. "final": 5 is not a string, so final stays
    // absent.
    EXPECT_TRUE(going.atEndOnly);
    EXPECT_FALSE(going.mid || going.midcap || going.final || going.vowel || going.start || going.startcap || going.rvar);
    const auto& fact = g2p.phrases().at("as a  matter of fact");
    EXPECT_EQ(fact.mid, "");  // an empty string is a present form
    // The key "r" fills rvar.
    EXPECT_EQ(fact.rvar, "x");
    EXPECT_FALSE(g2p.phrases().at("kind of").atEndOnly);  // "flags" that is not an array counts as empty
    EXPECT_EQ(g2p.homographs().at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.verbf(), std::unordered_set<std::string>{"to"});
    EXPECT_TRUE(g2p.nounf().empty());
    // The pause and brk sets merge into pauseWords. "usa" is listed in both allcaps and abbrev, so
    // it is left out of allcapsWords. Unknown keys such as "extra" and "other" are ignored, and
    // nounf stays empty when the aux has no set for it.
    EXPECT_EQ(g2p.pauseWords(), (std::unordered_set<std::string>{"and", "which"}));
    EXPECT_EQ(g2p.allcapsWords(), std::unordered_set<std::string>{"nasa"});
    EXPECT_EQ(g2p.letters().at("b"), "bˈiː");

    const auto noPhrases = fixture.build("a\tɐ\n", VantryTtsG2pFixture::emptyAux);
    EXPECT_EQ(noPhrases.maxPhraseLength(), 1);
    const auto noAbbrev = fixture.build(
        "a\tɐ\n", R"({"phrases": {}, "homographs": {}, "flag_sets": {"allcaps": ["nasa"]}, "letters": {}})");
    EXPECT_EQ(noAbbrev.allcapsWords(), std::unordered_set<std::string>{"nasa"});
}

TEST(VantryTtsLexiconTest, MalformedAuxiliaryFiles) {
    // Each case breaks one rule: a root that is not an object, a missing phrases or letters key, a
    // phrase or homograph that is not an object, a form, flag-set member or letter name that is
    // not a string, or a flag_sets value that is not an object.
    const std::vector<std::string> cases = {
        R"([])",
        R"({"homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}})",
        R"({"phrases": {"a b": "x"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": {"verb": 1}}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": "x"}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["to", 2]}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": [], "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": null}})",
    };
    for (const auto& aux : cases) {
        VantryTtsG2pFixture fixture;
        EXPECT_EQ(failure([&] { fixture.build("a\tɐ\n", aux); }), "malformed G2P aux JSON") << aux;
    }
    VantryTtsG2pFixture fixture;
    // Text that is not JSON at all escapes as nlohmann's parse_error rather than a VantryTtsError.
    EXPECT_THROW(fixture.build("a\tɐ\n", "{not json"), nlohmann::json::parse_error);
}

TEST(VantryTtsLexiconTest, DamagedLexicons) {
    VantryTtsG2pFixture fixture;
    const auto aux = fixture.writeAux(VantryTtsG2pFixture::emptyAux);
    // Not a deflate stream; a stream cut short; bytes that are not UTF-8.
    EXPECT_EQ(failure([&] { VantryTtsG2p(fixture.writeBytes("\xFF\xFF\xFF\xFF"), aux); })
                  .rfind("cannot decompress lexicon: ", 0),
              0u);
    const std::string whole = platform::compress::deflateRaw("read\tɹˈiːd\n");
    EXPECT_EQ(failure([&] { VantryTtsG2p(fixture.writeBytes(whole.substr(0, whole.size() / 2)), aux); })
                  .rfind("cannot decompress lexicon: ", 0),
              0u);
    EXPECT_EQ(failure([&] { VantryTtsG2p(fixture.writeLexicon("read\t\xC3\x28\n"), aux); }), "lexicon is not UTF-8");
    // A small file that inflates past the 64 MB bound is refused before it is all in memory.
    const std::string huge(VantryTtsG2p::maxLexiconBytes + 1, '\n');
    const auto bomb = fixture.writeLexicon(huge);
    EXPECT_LT(std::filesystem::file_size(bomb), 200000u);
    // The error names the bound in bytes: 64 × 1024 × 1024 = 67108864.
    EXPECT_EQ(failure([&] { VantryTtsG2p(bomb, aux); }),
              "cannot decompress lexicon: inflated data exceeds 67108864 bytes");
    // A missing file is the platform's error, not the engine's.
    EXPECT_THROW(VantryTtsG2p(fixture.writeAux("{}").parent_path() / "absent.zz", aux), std::system_error);
}

}  // namespace
}  // namespace tessaphone
