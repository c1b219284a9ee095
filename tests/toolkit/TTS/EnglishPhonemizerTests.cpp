/*
 * Tests the English phonemizer over the tone model's US and GB lexicons. It covers word splitting
 * and key normalisation, worked sentences, errors and log warnings, very long possessive chains,
 * and the American-to-British rewrite. The `lexicon` helper turns each pronunciation into one
 * token per Unicode scalar. `phonemizer` builds an instance with a chosen accent, punctuation set
 * and custom map. A RecordingFallback notes every key the phonemizer sends it, so each case can
 * also check which words missed the lexicon. The fixture installs a recording log sink for its
 * lifetime, so `logged` can count exact messages.
 */
#include <gtest/gtest.h>

#include "platform/log/LogSink.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/MisakiBritishFallback.hpp"

namespace tessaphone {
namespace {

// Each scalar becomes its own token, so "kæt" gives three tokens. A word listed twice keeps its
// last pronunciation.
PhonemeLexicon lexicon(const std::vector<std::pair<std::string, std::string>>& entries) {
    PhonemeLexicon out;
    for (const auto& [word, pronunciation] : entries) {
        std::vector<std::string> tokens;
        for (const char32_t scalar : platform::text::scalars(pronunciation)) tokens.push_back(platform::text::fromScalar(scalar));
        out[word] = tokens;
    }
    return out;
}

// The default punctuation set keeps commas, full stops, hyphens and apostrophes. Passing an empty
// set, as the Hello-world check below does, drops commas and full stops from the output.
DuvozaVirEnglishPhonemizer phonemizer(bool british = false, std::set<std::string> punctuation = {",", ".", "-", "'"},
                                      std::unordered_map<std::string, std::string> custom = {}) {
    const auto& entries = british ? testing::kokoroGbLexicon() : testing::kokoroUsLexicon();
    return DuvozaVirEnglishPhonemizer(lexicon(entries.lower), lexicon(entries.caseSensitive), std::move(custom),
                                      std::move(punctuation), british);
}

/// A fallback that records its keys and answers "<key>" spelled with the tone model's letters.
struct RecordingFallback {
    std::vector<std::string> keys;
    // A key the tone model spells with no letters, such as "42", answers an empty vector rather
    // than nullopt. Otherwise the whole spelling comes back as a single token.
    std::optional<std::vector<std::string>> answer(const std::string& key) {
        keys.push_back(key);
        const auto phonemes = testing::g2pExpectedPhonemes(key);
        if (phonemes.empty()) return std::vector<std::string>{};
        return std::vector<std::string>{phonemes};
    }
    DuvozaVirEnglishPhonemizer::Fallback function() {
        // The lambda captures this, so the RecordingFallback must outlive every phonemize call
        // given the function.
        return [this](const std::string& key) { return answer(key); };
    }
};

class EnglishPhonemizerTest : public ::testing::Test {
protected:
    size_t logged(const std::string& message) const {
        size_t count = 0;
        // Each exact match adds one, because the comparison's bool converts to 0 or 1.
        for (const auto& entry : sink_.entries()) count += entry.message == message;
        return count;
    }
    testing::RecordingLogSink sink_;
    // Declared after sink_, so it is built after the sink and destroyed before it.
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(EnglishPhonemizerTest, SplitsWordsAsTheVoiceReadsThem) {
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"don't stop", {"don't", "stop"}},
        {"dogs' toys", {"dogs", "'", "toys"}},
        {"'twas 'Em", {"'twas", "'Em"}},
        {"'90s", {"'", "90s"}},
        {"rock-n-roll - --", {"rock-n-roll", "-", "--"}},
        {"a,b.\tc!", {"a", ",", "b", ".", "c", "!"}},
        {"'x ' 'tis's", {"'", "x", "'", "'tis's"}},
    };
    // Traces: a word-initial apostrophe before letters stays on the word ("'twas"), but one before
    // a digit splits off ("'90s"). A trailing apostrophe after a plural splits off ("dogs'").
    // Hyphenated words stay whole while lone hyphen runs are tokens, and tabs separate like
    // spaces.
    for (const auto& c : cases) EXPECT_EQ(DuvozaVirEnglishPhonemizer::splitWords(c.text), c.tokens) << c.text;
    EXPECT_EQ(DuvozaVirEnglishPhonemizer::normalizeApostrophes("don\u2019t \u2018em \u02BCx"), "don't 'em 'x");
    // The key is lower-cased with hyphens and trailing punctuation removed. A trailing curly
    // apostrophe is dropped, and a combining accent is kept as written.
    EXPECT_EQ(DuvozaVirEnglishPhonemizer::normalizeKey("Rock-N-Roll's."), "rocknroll's");
    EXPECT_EQ(DuvozaVirEnglishPhonemizer::normalizeKey("3rd\u2019"), "3rd");
    EXPECT_EQ(DuvozaVirEnglishPhonemizer::normalizeKey("Éte\u0301"), "éte\u0301");
}

TEST_F(EnglishPhonemizerTest, PronouncesTheWorkedExamples) {
    const struct {
        std::string text;
        std::string expected;
        std::vector<std::string> fallbackKeys;
    } cases[] = {
        {"Hello, world.", "həlˈO, wˈɜɹld.", {}},
        {",hello", ", həlˈO", {}},
        {"don\u2019t 'twas 'Em", "dˈOnt twˈʌz əm", {}},
        {"AI US", "ˈA ˈI jˈu ˈɛs", {}},                      // letter names before the lexicon's "ai", "us"
        {"FBI NASA B", "ˈɛf bˈi ˈI nˈæsə bˈi", {}},           // initialism; lexicon first; a single capital
        {"ABCDEF", "æbkdɛf", {"abcdef"}},                     // six capitals: no initialism
        {"rock-n-roll", "ɹˈɑk ˈɛn ɹˈOl", {}},
        {"rock-zz-roll", "ɹˈɑk zz ɹˈOl", {"zz"}},              // a part may reach the fallback
        {"cat's dog's bus's", "kˈæts dˈɔɡz bˈʌsᵻz", {}},
        {"Zorblax's", "zɑɹblækss", {"zorblax's"}},            // the base never reaches the fallback
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz", {}},
        {"42 3rd", "ɹd", {"42", "3rd"}},                      // digits reach the fallback as they are
        {"42 99", "", {"42", "99"}},                          // nothing pronounced: the request fails
        {"- -- x", "- ks", {"x"}},                            // hyphens only: never sent
        {"silent cat", "sɪlɛnt kˈæt", {"silent"}},            // an empty lexicon entry is no pronunciation
    };
    // One phonemizer serves every case, while each case gets a fresh fallback, so the recorded
    // keys belong to that case alone.
    const auto english = phonemizer();
    for (const auto& c : cases) {
        RecordingFallback fallback;
        // An empty expected string marks input where nothing gets pronounced, which must throw
        // instead of returning "".
        if (c.expected.empty()) {
            EXPECT_THROW(english.phonemize(c.text, fallback.function()), DuvozaVirError) << c.text;
        } else {
            EXPECT_EQ(english.phonemize(c.text, fallback.function()), c.expected) << c.text;
        }
        EXPECT_EQ(fallback.keys, c.fallbackKeys) << c.text;
    }
    RecordingFallback fallback;
    EXPECT_EQ(phonemizer(false, {}).phonemize("Hello, world.", fallback.function()), "həlˈO wˈɜɹld");
    // The British instance ends "bus's" with "ɪz" where the American one gives "ᵻz".
    EXPECT_EQ(phonemizer(true).phonemize("bus's", fallback.function()), "bˈʌsɪz");
    // The custom map is keyed by the lower-cased word, and its value is returned verbatim.
    EXPECT_EQ(phonemizer(false, {}, {{"cat", "CUSTOM"}}).phonemize("Cat", fallback.function()), "CUSTOM");
}

TEST_F(EnglishPhonemizerTest, ErrorsAndWarnings) {
    RecordingFallback fallback;
    const auto english = phonemizer();
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {" \n\t", "DuvozaVir input processing failed: (empty input)"},
        {" ?! ", "DuvozaVir input processing failed: produced no phonemes for input '?!'"},
    };
    for (const auto& c : cases) {
        try {
            english.phonemize(c.text, fallback.function());
            ADD_FAILURE() << c.text;
        } catch (const DuvozaVirError& error) {
            EXPECT_EQ(error.kind(), DuvozaVirError::Kind::inputProcessingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // The fallback answers "99" with an empty vector. The word is logged and skipped, and "cat" is
    // still pronounced.
    EXPECT_EQ(english.phonemize("cat 99", fallback.function()), "kˈæt");
    EXPECT_EQ(logged("G2P returned nil for word '99' \u2014 skipping"), 1u);

    auto throwing = [](const std::string&) -> std::optional<std::vector<std::string>> {
        throw std::runtime_error("model broke");
    };
    // An exception from the fallback is logged with the word and then propagates unchanged.
    EXPECT_THROW(english.phonemize("cat zz", throwing), std::runtime_error);
    EXPECT_EQ(logged("G2P failed on word 'zz': model broke"), 1u);

    // Without letter entries "AI" logs and goes on to the lexicon's "ai".
    const DuvozaVirEnglishPhonemizer bare(lexicon({{"ai", "ˈI"}}), {}, {}, {}, false);
    EXPECT_EQ(bare.phonemize("AI", fallback.function()), "ˈI");
    EXPECT_EQ(logged("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back to "
                     "the bundled pronunciation"),
              1u);
}

TEST_F(EnglishPhonemizerTest, LongPossessiveChainsResolveLikeNestedPossessivesWithoutDeepRecursion) {
    const auto english = phonemizer();
    RecordingFallback fallback;
    // Each ending after a sibilant is "ᵻz".
    EXPECT_EQ(english.phonemize("cat's's's", fallback.function()), "kˈætsᵻzᵻz");
    EXPECT_EQ(english.phonemize("rock-n-roll's's", fallback.function()), "ɹˈɑk ˈɛn ɹˈOlzᵻz");
    EXPECT_EQ(english.phonemize("zz-cat's's", fallback.function()), "zz kˈætsᵻz");  // a part reaches the fallback
    EXPECT_TRUE(fallback.keys.size() == 1 && fallback.keys[0] == "zz");

    std::string chain = "cat";
    std::string expected = "kˈæts";
    // The first pass turns "cat" into "cat's" ("kˈæts"), and each of the other 499,999 endings
    // adds "ᵻz". The chain's length is what makes one recursion per ending too deep.
    for (int i = 0; i < 500'000; ++i) {
        chain += "'s";
        if (i > 0) expected += "ᵻz";
    }
    EXPECT_EQ(english.phonemize(chain, fallback.function()), expected);
    // "zq" replaces "cat", so no base resolves and exactly one key reaches the fallback. Only the
    // output length is compared.
    std::string unknown = "zq" + chain.substr(3);  // no base resolves: the whole key goes to the fallback
    RecordingFallback last;
    EXPECT_EQ(english.phonemize(unknown, last.function()).size(), testing::g2pExpectedPhonemes(unknown).size());
    EXPECT_EQ(last.keys.size(), 1u);
}

// Traces: stressed "ɑɹ" and "ɔɹ" lengthen, as in "ɑː" and "ɔː". Bare "ɑ" becomes "ɒ", "æ" becomes
// "a", "O" becomes "Q", and "ᵻ" becomes "ɪ". "ɾ", "T" and "ʔ" each become "t". "ɹ" before a vowel
// or standing alone is kept.
TEST(MisakiBritishFallbackTest, RewritesAmericanPhonemes) {
    const struct {
        std::string american;
        std::string british;
    } cases[] = {
        {"", ""},
        {"kˈɑɹ", "kˈɑː"},  {"ɑt", "ɒt"},        {"ɑ", "ɒ"},        {"hˈɛɹ", "hˈɛː"},  {"nˈɪɹ", "nˈɪə"},
        {"wˈɔTəɹ", "wˈɔtə"}, {"ɹˈæt", "ɹˈat"}, {"ɹ", "ɹ"},        {"ɹt", "ɹt"},      {"ɛɹɹt", "ɛːɹt"},
        {"ɹˈi", "ɹˈi"},     {"əɹˈO", "əɹˈQ"},   {"ɾTʔ", "ttt"},    {"ᵻz", "ɪz"},      {"pʊɹ", "pʊə"},
        {"fIɹ", "fIə"},     {"tɔɹk", "tɔːk"},   {"zɑɹblækss", "zɑːblakss"},
    };
    for (const auto& c : cases) EXPECT_EQ(MisakiBritishFallback::fromAmerican(c.american), c.british) << c.american;
}

}  // namespace
}  // namespace tessaphone
