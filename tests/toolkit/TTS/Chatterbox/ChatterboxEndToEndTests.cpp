// The Chatterbox multilingual engine from an empty cache over real HTTP: the designed model set is
// fetched from the fake hub and run by the real interpreter (prefill, stateful decode, flow,
// vocoder), and the speech tokens are read back from the audio by FFT, 40 ms per text id.

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxManager.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

namespace C = ChatterboxConstants;

/// The text ids the designed models speak: the language tag, then each character of the
/// normalised, lower-cased text (spaces as "[SPACE]").
std::vector<int64_t> idsOf(const std::string& normalised, const std::string& language) {
    std::vector<int64_t> ids = {testing::chatterboxToneLanguageId(language)};
    for (char c : normalised) {
        ids.push_back(testing::chatterboxToneTextId(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))));
    }
    return ids;
}

/// The strongest bin of every 480-sample frame (-1 for a silent frame).
std::vector<int64_t> frameBins(const std::vector<float>& samples) {
    return testing::strongestBins(samples, 480, 0, -1);
}

void expectSpoken(const std::vector<float>& samples, const std::vector<int64_t>& ids) {
    ASSERT_EQ(samples.size(), ids.size() * 2 * 480);
    const auto peaks = frameBins(samples);
    EXPECT_EQ(peaks[0], -1);  // 20 ms of silence, then the fade-in
    for (size_t f = 1; f < peaks.size(); ++f) {
        EXPECT_EQ(peaks[f], testing::chatterboxToneBin(ids[f / 2])) << "frame " << f;
    }
    // Steady frames carry the tone at full level (amplitude 0.5).
    EXPECT_NEAR(*std::max_element(samples.begin() + 960, samples.begin() + 1440), 0.5f, 0.01f);
}

class ChatterboxEndToEndTest : public testing::HubTest {
protected:
    void publish(const testing::ChatterboxToneModelOptions& options, bool withTokenizer = true) {
        serveWritten(Repo::chatterbox, "chatterbox-published", [&](const fs::path& folder) {
            testing::writeChatterboxToneModelSet(folder, options);
            if (!withTokenizer) fs::remove(folder / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
        });
    }

    static ChatterboxManager::Audio speak(ChatterboxManager& manager, const std::string& text, const std::string& language,
                                          uint64_t seed = 7) {
        return manager.synthesize(text, language, C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP,
                                  seed);
    }

    static std::string failure(const std::function<void()>& body, ChatterboxError::Kind kind) {
        return testing::failureOf<ChatterboxError>(body, kind);
    }

    fs::path repo() const { return root_ / "chatterbox-multilingual"; }
};

TEST_F(ChatterboxEndToEndTest, FrenchTextReadsBackAsItsLetters) {
    publish({});
    ChatterboxManager manager(root_);
    // The first synthesis loads the set, downloading it and fetching the three auxiliary files.
    const auto audio = speak(manager, "bonjour le chat", "fr");
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_TRUE(logged("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(logged("Chatterbox Multilingual models ready"));
    EXPECT_TRUE(logged("Synthesized 0.68s (17 tokens): prefill "));
    EXPECT_EQ(fileRequestsFor("tables/tables.safetensors"), 1u);
    EXPECT_EQ(fileRequestsFor("tokenizer/grapheme_mtl_merged_expanded_v1.json"), 1u);
    expectSpoken(audio.samples, idsOf("Bonjour le chat.", "fr"));

    // One seed, one result; a loaded manager initialises without touching the hub.
    hub_.clearRequests();
    manager.initialize([](const DownloadProgress&) { ADD_FAILURE() << "no progress expected"; });
    EXPECT_EQ(speak(manager, "bonjour le chat", "fr").samples, audio.samples);
    EXPECT_EQ(hub_.requestCount(), 0u);

    // Language codes in capitals are accepted, and with 34 conditioning rows 220 text ids (218 from
    // the tokenizer) fill the prefill window exactly; unsupported codes fail before the tokenizer.
    const std::string longest(216, 'a');
    expectSpoken(speak(manager, longest, "EN").samples, idsOf("A" + longest.substr(1) + ".", "en"));
    EXPECT_EQ(failure([&] { speak(manager, "hi", "ZH"); }, ChatterboxError::Kind::unsupportedLanguage),
              ChatterboxError::unsupportedLanguage("zh").what());
    // Settings that are not finite, or whose arithmetic means nothing, are refused before the prefill.
    const struct {
        float cfgWeight, temperature, repetitionPenalty, minP, topP;
        const char* message;
    } settings[] = {
        {std::nanf(""), 0.8f, 2.0f, 0.05f, 1.0f, "cfgWeight is not finite"},
        {0.5f, 0.8f, 2.0f, 0.05f, INFINITY, "topP is not finite"},
        {0.5f, -INFINITY, 2.0f, 0.05f, 1.0f, "temperature is not finite"},
        {0.5f, 0.8f, std::nanf(""), 0.05f, 1.0f, "repetitionPenalty is not finite"},
        {0.5f, 0.8f, 0.0f, 0.05f, 1.0f, "repetitionPenalty must be above 0, got 0.0"},
        {0.5f, 0.8f, -2.0f, 0.05f, 1.0f, "repetitionPenalty must be above 0, got -2.0"},
    };
    for (const auto& s : settings) {
        EXPECT_EQ(failure([&] { manager.synthesize("hi", "en", s.cfgWeight, s.temperature, s.repetitionPenalty,
                                                   s.minP, s.topP, 1); },
                          ChatterboxError::Kind::processingFailed),
                  std::string("Chatterbox synthesis failed: sampling setting ") + s.message);
    }

    // 221 text ids are too many.
    EXPECT_EQ(failure([&] { speak(manager, std::string(217, 'a'), "fr"); }, ChatterboxError::Kind::textTooLong),
              ChatterboxError::textTooLong(221, 220).what());
}

TEST_F(ChatterboxEndToEndTest, DamagedAuxiliaryFilesAreRepairedOnceAndNotOffline) {
    publish({});
    ChatterboxManager(root_).initialize();
    const auto voice = repo() / "tables/voice-default.safetensors";
    write(voice, "short");

    // Offline: the repair is blocked and the reader's error surfaces.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failure([&] { ChatterboxManager(root_).initialize(); }, ChatterboxError::Kind::malformedAsset),
              "Chatterbox asset is malformed: voice-default.safetensors: truncated header");
    EXPECT_TRUE(logged("Offline mode: aux assets failed to load and re-fetch blocked. "));
    HFClient::setOfflineMode(false);

    // Online: the three files are deleted, fetched again and read again.
    hub_.clearRequests();
    ChatterboxManager(root_).initialize();
    EXPECT_TRUE(logged("Aux assets failed to load (Chatterbox asset is malformed: voice-default.safetensors: "
                       "truncated header); re-fetching"));
    EXPECT_EQ(fileRequestsFor("tables/voice-default.safetensors"), 1u);
    EXPECT_EQ(fileRequestsFor("tables/tables.safetensors"), 1u);
    EXPECT_EQ(fileRequestsFor("tokenizer/grapheme_mtl_merged_expanded_v1.json"), 1u);
    EXPECT_EQ(fileRequestsFor(".mlmodelc"), 0u);

    // A voice whose prompt tokens are no speech tokens is damaged too.
    testing::ChatterboxToneModelOptions damaged;
    damaged.firstPromptToken = 6561;
    write(voice, testing::chatterboxToneVoice(damaged));
    hub_.clearRequests();
    ChatterboxManager(root_).initialize();
    EXPECT_TRUE(logged("Aux assets failed to load (Chatterbox asset is malformed: voice dimensions mismatch); "
                       "re-fetching"));
    EXPECT_EQ(fileRequestsFor("tables/voice-default.safetensors"), 1u);
}

TEST_F(ChatterboxEndToEndTest, MissingAuxiliaryFileOnTheHubFailsTheLoad) {
    publish({}, false);
    ChatterboxManager manager(root_);
    try {
        manager.initialize();
        FAIL() << "expected a failure";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "chatterbox tokenizer/grapheme_mtl_merged_expanded_v1.json");
    }
    EXPECT_TRUE(fs::exists(repo() / "tables/voice-default.safetensors"));
    EXPECT_FALSE(logged("Chatterbox Multilingual models ready"));
}

TEST_F(ChatterboxEndToEndTest, BabbleRunsToTheStepCapAndOverflowsTheFlowBucket) {
    testing::ChatterboxToneModelOptions babble;
    babble.babble = true;
    publish(babble);
    ChatterboxManager manager(root_);
    // "Hi." gives 4 ids, so L = 34 + 6 + 2 = 42 and the cap is 1023 - 42 = 981 tokens.
    EXPECT_EQ(failure([&] { speak(manager, "hi", "en"); }, ChatterboxError::Kind::generationTooLong),
              ChatterboxError::generationTooLong(981, 350).what());
}

}  // namespace
}  // namespace tessaphone
