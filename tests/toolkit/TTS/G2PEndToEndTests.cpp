// The Kokoro repository's grapheme-to-phoneme assets fetched from the fake hub into an empty cache and
// run by the real interpreter, as the engines use them.

#include <gtest/gtest.h>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/MisakiBritishFallback.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/G2P/MultilingualG2PModel.hpp"
#include "platform/text/Unicode.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

// Gathers every scalar used in either English lexicon's pronunciations. This set is handed to the
// lexicon cache as the tokens it may accept.
std::set<std::string> allowedTokens() {
    std::set<std::string> tokens;
    for (const auto* entries : {&testing::kokoroUsLexicon(), &testing::kokoroGbLexicon()})
        for (const auto* list : {&entries->lower, &entries->caseSensitive})
            for (const auto& [word, pronunciation] : *list)
                for (const char32_t scalar : platform::text::scalars(pronunciation))
                    tokens.insert(platform::text::fromScalar(scalar));
    return tokens;
}

class G2PEndToEndTest : public testing::HubTest {
protected:
    // The fake hub serves a Kokoro repository written by the tone model generator, so every test
    // starts from an empty cache that must be fetched.
    void SetUp() override {
        HubTest::SetUp();
        serveWritten(Repo::kokoro, "published", [&](const fs::path& folder) {
            testing::writeKokoroG2PRepository(folder);
        });
    }

    void fetchAndLoad(const std::function<void()>& load) {
        // Fetches the required files into root_ and then runs load. The corrupted-bundle test
        // shows that a load that fails leads to a fresh fetch and a second run.
        ModelHub::loadWithRecovery(Repo::kokoro, root_, requiredFiles(), std::nullopt, {}, {}, load, context_);
    }
    // The union of both models' required files and the four lexicon caches, so a single fetch
    // serves the English, French and Spanish tests.
    static std::set<std::string> requiredFiles() {
        auto files = ModelNames::G2P::requiredModels();
        files.insert(ModelNames::MultilingualG2P::requiredModels().begin(), ModelNames::MultilingualG2P::requiredModels().end());
        files.insert("us_lexicon_cache.json");
        files.insert("gb_lexicon_cache.json");
        files.insert("fr_lexicon_cache.json");
        files.insert("es_lexicon_cache.json");
        return files;
    }
    // The punctuation set lacks "-" and "'", so hyphens and apostrophes are not kept as tokens.
    DuvozaVirEnglishPhonemizer phonemizer(bool british) {
        LexiconAssetCache cache;
        cache.ensureLoaded(root_ / "kokoro", allowedTokens(), LexiconAssetCache::englishFileName(british));
        auto lexicons = cache.lexicons();
        return DuvozaVirEnglishPhonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive), {},
                                          {",", ".", "!", "?"}, british);
    }
};

TEST_F(G2PEndToEndTest, EnglishSentencesInBothAccentsFromAnEmptyCache) {
    auto model = G2PModel::shared(root_);
    fetchAndLoad([&] { model->ensureModelsAvailable(); });
    EXPECT_TRUE(fs::exists(root_ / "kokoro" / "G2PEncoder.mlmodelc" / "model.mil"));

    std::vector<std::string> asked;
    const auto american = [&](const std::string& key) {
        asked.push_back(key);
        return model->phonemize(key);
    };
    const std::string sentence = "Hello, world. The FBI's zorblax's rock-n-roll.";
    // Only "zorblax's" misses the lexicon. "FBI's" is spelled as letter names with a "z" ending,
    // and "rock-n-roll" resolves part by part.
    EXPECT_EQ(phonemizer(false).phonemize(sentence, american), "həlˈO, wˈɜɹld. ðə ˈɛf bˈi ˈIz zɑɹblækss ɹˈɑk ˈɛn ɹˈOl.");
    EXPECT_EQ(asked, (std::vector<std::string>{"zorblax's"}));

    // Joins the American tokens and returns their British rewrite as one token.
    const auto british = [&](const std::string& key) -> std::optional<std::vector<std::string>> {
        const auto tokens = model->phonemize(key);
        if (!tokens) return std::nullopt;
        std::string joined;
        for (const auto& token : *tokens) joined += token;
        return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
    };
    EXPECT_EQ(phonemizer(true).phonemize(sentence, british), "həlˈQ, wˈɜːld. ðə ˈɛf bˈiː ˈIz zɑːblakss ɹˈɒk ˈɛn ɹˈQl.");

    // Two spellings of one folder share the loaded model; the multilingual model has its own.
    EXPECT_EQ(G2PModel::shared(root_ / "kokoro" / ".."), model);
    // A trailing "." spelling names the same folder as root_ and so shares the same instance.
    const auto multilingual = MultilingualG2PModel::shared(root_ / "." );
    EXPECT_EQ(multilingual, MultilingualG2PModel::shared(root_));
    EXPECT_EQ(multilingual->phonemize("chat", MultilingualG2PLanguage::french), (std::vector<std::string>{"k", "a", "t"}));
}

TEST_F(G2PEndToEndTest, FrenchAsksTheMultilingualModelOncePerUnknownWord) {
    auto model = MultilingualG2PModel::shared(root_);
    fetchAndLoad([&] { model->ensureModelsAvailable(); });
    std::vector<std::string> asked;
    FrenchG2P french(DuvozaVirLexicon::load(root_ / "kokoro" / "fr_lexicon_cache.json"),
                     [&](const std::string& word) -> std::optional<std::string> {
                         asked.push_back(word);
                         const auto characters = model->phonemize(word, MultilingualG2PLanguage::french);
                         if (!characters) return std::nullopt;
                         std::string joined;
                         for (const auto& c : *characters) joined += c;
                         return joined;
                     });
    // "chat" is the only word missing from the fetched lexicon, so it alone reaches the model.
    EXPECT_EQ(french.phonemize("Les amis de l'homme chat."), "lez amˈi də lˈɔm kˈat.");
    EXPECT_EQ(asked, (std::vector<std::string>{"chat"}));
    // "chat" comes from the answer remembered from the previous call, so only "quai" is new.
    // "héros" is h-aspiré, so "les" keeps no "z".
    EXPECT_EQ(french.phonemize("Chat, les héros quai !"), "kˈat, le eʁˈo kuaˈi !");
    EXPECT_EQ(asked, (std::vector<std::string>{"chat", "quai"}));
}

TEST_F(G2PEndToEndTest, SpanishWithTheFetchedLexicon) {
    fetchAndLoad([] {});
    const auto lexicon = DuvozaVirLexicon::load(root_ / "kokoro" / "es_lexicon_cache.json");
    // "beso" comes from the lexicon (allophones on its first phone only), the rest from the rules.
    EXPECT_EQ(SpanishG2P::phonemize("¿Qué dices, un beso?", lexicon), "¿kˈe ðˈiθes, ˈum bˈeso?");
    // Traces: "b" and "d" after a vowel become "β" and "ð", and "n" before "ɡ" becomes "ŋ".
    EXPECT_EQ(SpanishG2P::phonemize("la boca de un gato", lexicon), "la βˈoka ðe ˈuŋ ɡˈato");
}

// The decoder program is overwritten with garbage. The first load fails, recovery fetches the
// bundle again and the second load succeeds, so loads is 2 and the original bytes are back.
TEST_F(G2PEndToEndTest, ACorruptedBundleIsFetchedAgain) {
    fetchAndLoad([] {});
    const auto program = root_ / "kokoro" / "G2PDecoder.mlmodelc" / "model.mil";
    const auto good = read(program);
    write(program, "program(1.0) garbage");
    G2PModel model(root_);
    int loads = 0;
    fetchAndLoad([&] {
        ++loads;
        model.ensureModelsAvailable();
    });
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(read(program), good);
    EXPECT_EQ(model.phonemize("cat"), (std::vector<std::string>{"k", "æ", "t"}));
}

}  // namespace
}  // namespace tessaphone
