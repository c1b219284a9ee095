// The NeuTTS engine from an empty cache over real HTTP: the designed model set is fetched from the
// fake hub and run by the real interpreter, and the codes are read back from the audio by FFT, one
// code per 480-sample frame, eight frames per text piece, in the speaker's band.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/text/SwiftNumberText.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsManager.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

namespace C = NeuTtsConstants;
using PromptError = NeuTtsPrompt::PromptError;

/// The strongest bin of every 480-sample frame (0 for a silent frame).
std::vector<int64_t> frameBins(const std::vector<float>& samples) {
    return testing::strongestBins(samples, 480, 1, 0);
}

/// The bins of the frames for the text's pieces (`silentPieces` silent ones first, for an emotion tag
/// or nothing), then silent frames up to `frames` in all.
std::vector<int64_t> expectedBins(const std::string& pieces, const std::string& speaker, size_t frames,
                                  size_t silentPieces = 0) {
    std::vector<int64_t> bins(8 * silentPieces, 0);
    for (const char c : pieces) {
        bins.insert(bins.end(), 8, testing::neuTtsToneBin(testing::neuTtsToneTextId(c) +
                                                          testing::neuTtsToneSpeakerOffset(speaker)));
    }
    bins.resize(frames, 0);
    return bins;
}

class NeuTtsEndToEndTest : public testing::HubTest {
protected:
    void publish(const testing::NeuTtsToneModelOptions& options = {}) {
        serveWritten(Repo::neuTts, "neutts-published",
                     [&](const fs::path& folder) { testing::writeNeuTtsToneModelSet(folder, options); });
    }

    static NeuTtsManager::Audio speak(NeuTtsManager& manager, const std::string& text, const std::string& speaker,
                                      const std::string& emotion = "neutral", uint64_t seed = 7) {
        return manager.synthesize(text, speaker, emotion, C::temperature, C::topK, seed);
    }

    fs::path repo() const { return root_ / "neutts-2e"; }
};

TEST_F(NeuTtsEndToEndTest, TwoSpeakersReadBackFromAnEmptyCache) {
    publish();
    NeuTtsManager manager(root_);
    // "neutral": the transcript (empty here) and the text joined by a space, which is a piece too.
    const auto paul = speak(manager, "hello world", "paul");
    EXPECT_EQ(paul.sampleRate, 24000);
    EXPECT_TRUE(logged("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(logged("NeuTTS-2E models ready"));
    EXPECT_TRUE(logged("Synthesized 1.92s (96 codes): prefill "));

    ASSERT_EQ(paul.samples.size(), 96u * 480u);
    EXPECT_EQ(frameBins(paul.samples), expectedBins(" hello world", "paul", 96));

    // Another speaker and an emotion: the tag is a silent piece, and a short text is padded with
    // silence until the end token may come (50 tokens: the 51st is the end). No reload.
    hub_.clearRequests();
    const auto steven = speak(manager, "Ok", "steven", "surprised");
    ASSERT_EQ(steven.samples.size(), 50u * 480u);
    EXPECT_EQ(frameBins(steven.samples), expectedBins("Ok", "steven", 50, 1));
    EXPECT_TRUE(logged("Synthesized 1.00s (50 codes): prefill "));
    EXPECT_EQ(hub_.requestCount(), 0u);

    // One seed, one result.
    EXPECT_EQ(speak(manager, "Ok", "steven", "surprised").samples, steven.samples);
}

TEST_F(NeuTtsEndToEndTest, SpeakerReferencesAreFetchedOneByOne) {
    publish();
    NeuTtsManager(root_).initialize();
    for (const auto speaker : C::speakers) {
        EXPECT_EQ(read(repo() / "samples" / (std::string(speaker) + ".json")),
                  testing::neuTtsToneReference(speaker));
    }

    // A complete folder loads without the hub.
    hub_.clearRequests();
    NeuTtsManager(root_).initialize();
    EXPECT_TRUE(logged("NeuTTS-2E assets found in cache at " + repo().string()));
    EXPECT_EQ(hub_.requestCount(), 0u);

    // A folder missing one reference runs the repository step, then fetches that file alone.
    fs::remove(repo() / "samples/paul.json");
    hub_.clearRequests();
    NeuTtsManager(root_).initialize();
    EXPECT_EQ(fileRequestsFor("samples/paul.json"), 1u);
    for (const char* other : {"samples/emily.json", "samples/sophie.json", "samples/steven.json"}) {
        EXPECT_EQ(fileRequestsFor(other), 0u) << other;
    }
    EXPECT_TRUE(fs::exists(repo() / "samples/paul.json"));

    // A reference answered with 404: invalidResponse, and nothing written for it.
    fs::remove(repo() / "samples/paul.json");
    testing::FakeModelHub::Fault notFound;
    notFound.status = 404;
    hub_.addFault(testing::FakeModelHub::resolvePath(remotePath(Repo::neuTts), "main", "samples/paul.json"), notFound);
    try {
        NeuTtsManager(root_).initialize();
        ADD_FAILURE() << "a missing reference was accepted";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "neutts samples/paul.json");
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_FALSE(fs::exists(repo() / "samples/paul.json"));

    // An unknown speaker is refused and the models stay (the next call reads its reference at once).
    write(repo() / "samples/paul.json", R"({"codes": [3, 65536], "text": ""})");
    NeuTtsManager manager(root_);
    manager.initialize();
    hub_.clearRequests();
    const auto failure = [&] { speak(manager, "hi", "Emily"); };
    EXPECT_EQ(testing::failureOf<PromptError>(failure, PromptError::Kind::unknownSpeaker),
              "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    // A reference whose codes leave the codebook is refused when it is read.
    EXPECT_THROW(speak(manager, "hi", "paul"), nlohmann::json::out_of_range);
    EXPECT_EQ(hub_.requestCount(), 0u);
    size_t loads = 0;
    for (const auto& message : messages()) loads += message == "NeuTTS-2E models ready";
    EXPECT_EQ(loads, 4u);
}

TEST_F(NeuTtsEndToEndTest, SamplingSettingsAtTheirLimits) {
    publish();
    NeuTtsManager manager(root_);
    const auto reference = speak(manager, "hi", "paul");
    // Top-K as large as the vocabulary costs one heap pass per token: the whole request ends in
    // about the time of the default 50 (the slot scan it replaced took minutes per token here, far
    // past the test's time limit). The designed model's logits single out one token, so the speech
    // is the same.
    const auto whole = manager.synthesize("hi", "paul", "neutral", C::temperature,
                                          testing::neuTtsToneVocabularySize, 7);
    EXPECT_EQ(frameBins(whole.samples), frameBins(reference.samples));

    // A temperature that is not finite is refused, naming it; 0 and below sample almost greedily.
    using SynthesisError = NeuTtsSynthesizer::SynthesisError;
    const float inf = std::numeric_limits<float>::infinity();
    for (const float temperature : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        const auto failure = [&] { manager.synthesize("hi", "paul", "neutral", temperature, C::topK, 7); };
        EXPECT_EQ(testing::failureOf<SynthesisError>(failure, SynthesisError::Kind::invalidSetting),
                  "Invalid sampling setting temperature: must be a finite value, got " +
                      platform::text::swiftDescription(temperature));
    }
    for (const float temperature : {0.0f, -1.0f}) {
        EXPECT_EQ(frameBins(manager.synthesize("hi", "paul", "neutral", temperature, C::topK, 7).samples),
                  frameBins(reference.samples));
    }
}

TEST_F(NeuTtsEndToEndTest, BabbleStopsAtTheContextLimit) {
    testing::NeuTtsToneModelOptions babble;
    babble.babble = true;
    babble.referenceCodes = 750;  // a long prompt keeps the run short
    publish(babble);
    NeuTtsManager manager(root_);
    // Prompt: start, " hi" (3 ids), end, generation start, 750 reference codes = 756 ids; the model
    // never ends, so the loop runs up to position 2046: 1291 tokens, every one a code.
    const auto audio = speak(manager, "hi", "steven");
    EXPECT_TRUE(logged("Synthesized 25.82s (1291 codes): prefill "));
    ASSERT_EQ(audio.samples.size(), 1291u * 480u);
    EXPECT_EQ(frameBins(audio.samples), expectedBins(" hi", "steven", 1291));
}

}  // namespace
}  // namespace tessaphone
