// The Chatterbox Nano engine from an empty cache over real HTTP: the designed model set of either
// capacity is fetched from the fake hub and run by the real interpreter, and the speech tokens are
// read back from the audio by FFT, 40 ms per text piece, followed by 120 ms of silence.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

namespace C = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;

std::vector<int64_t> ids(std::initializer_list<const char*> pieces) {
    std::vector<int64_t> out;
    for (const char* piece : pieces) out.push_back(testing::chatterboxNanoToneId(piece));
    return out;
}

/// The strongest bin of every 480-sample frame (-1 for a silent frame).
std::vector<int64_t> frameBins(const std::vector<float>& samples) {
    return testing::strongestBins(samples, 480, 0, -1);
}

/// Two frames per piece (the first frame silent, then the fade-in), then six silent frames.
void expectSpoken(const std::vector<float>& samples, const std::vector<int64_t>& pieces) {
    ASSERT_EQ(samples.size(), (pieces.size() + 3) * 2 * 480);
    const auto peaks = frameBins(samples);
    EXPECT_EQ(peaks[0], -1);
    for (size_t f = 1; f < peaks.size(); ++f) {
        const int64_t expected = f / 2 < pieces.size() ? testing::chatterboxNanoToneBin(pieces[f / 2]) : -1;
        EXPECT_EQ(peaks[f], expected) << "frame " << f;
    }
}

class ChatterboxNanoEndToEndTest : public testing::HubTest {
protected:
    /// Publishes the set with both capacities.
    void publish(const testing::ChatterboxNanoToneModelOptions& options = {}) {
        serveWritten(Repo::chatterboxNano, "nano-published", [&](const fs::path& folder) {
            testing::writeChatterboxNanoToneModelSet(folder, options);
            testing::writeChatterboxNanoToneCapacity(folder, !options.extended);
        });
    }

    static ChatterboxNanoManager::Audio speak(ChatterboxNanoManager& manager, const std::string& text,
                                              uint64_t seed = 7) {
        return manager.synthesize(text, C::temperature, C::topK, C::topP, C::repetitionPenalty, seed);
    }

    static std::string failure(const std::function<void()>& body, ChatterboxError::Kind kind) {
        return testing::failureOf<ChatterboxError>(body, kind);
    }

    fs::path repo() const { return root_ / "chatterbox-nano"; }
};

TEST_F(ChatterboxNanoEndToEndTest, StandardCapacityReadsBackAndRefusesWhatCannotFit) {
    publish();
    ChatterboxNanoManager manager(Capacity::standard, root_);
    const auto audio = speak(manager, "hi hello world");
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_TRUE(logged("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(logged("Chatterbox Nano models ready (standard capacity)"));
    EXPECT_TRUE(logged("Synthesized 0.32s (8 tokens): prefill "));
    EXPECT_EQ(fileRequestsFor("FlowMean-N1000"), 0u);
    expectSpoken(audio.samples, ids({"H", "i", "\u0120hello", "\u0120world", "."}));

    // One seed, one result (another seed too: the margins fix every token); no reload.
    hub_.clearRequests();
    EXPECT_EQ(speak(manager, "hi hello world").samples, audio.samples);
    EXPECT_EQ(speak(manager, "hi hello world", 99).samples.size(), audio.samples.size());
    EXPECT_EQ(hub_.requestCount(), 0u);

    // Added tokens are read literally.
    expectSpoken(speak(manager, "[START]hi").samples, ids({"[START]", "h", "i", "."}));

    // With 4 conditioning rows, 507 text ids fill the 512-position window: the prefill accepts them
    // and the 348th speech token passes the standard budget (500 - 150 prompt tokens - 3).
    const std::string letters(506, 'a');
    EXPECT_EQ(failure([&] { speak(manager, letters); }, ChatterboxError::Kind::generationTooLong),
              ChatterboxError::generationTooLong(348, 347).what());
    EXPECT_EQ(failure([&] { speak(manager, letters + "a"); }, ChatterboxError::Kind::textTooLong),
              ChatterboxError::textTooLong(508, 507).what());
    // A megabyte word is refused by its size, before the merge loop (7 bytes per token at most).
    EXPECT_EQ(failure([&] { speak(manager, std::string(1 << 20, 'a')); }, ChatterboxError::Kind::textTooLong),
              ChatterboxError::textTooLong(((1 << 20) + 1 + 6) / 7, 507).what());
    // Text that normalises to nothing stops at once; sampling settings that are not finite are refused.
    EXPECT_EQ(failure([&] { speak(manager, " \t\n "); }, ChatterboxError::Kind::processingFailed),
              "Chatterbox synthesis failed: no speech tokens generated");
    EXPECT_EQ(failure([&] { manager.synthesize("hi", std::nanf(""), 1000, 0.95f, 1.2f, 1); },
                      ChatterboxError::Kind::processingFailed),
              "Chatterbox synthesis failed: sampling setting temperature is not finite");
    EXPECT_EQ(failure([&] { manager.synthesize("hi", 0.8f, 1000, 0.95f, INFINITY, 1); },
                      ChatterboxError::Kind::processingFailed),
              "Chatterbox synthesis failed: sampling setting repetitionPenalty is not finite");
    // A penalty that is not above 0 (which would divide by 0 or flip the logits) is refused as well.
    const std::vector<std::tuple<float, float, std::string>> meaningless{
        {0.8f, 0.0f, "repetitionPenalty must be above 0, got 0.0"},
        {0.8f, -1.2f, "repetitionPenalty must be above 0, got -1.2"},
    };
    for (const auto& [temperature, penalty, message] : meaningless) {
        EXPECT_EQ(failure([&] { manager.synthesize("hi", temperature, 1000, 0.95f, penalty, 1); },
                          ChatterboxError::Kind::processingFailed),
                  "Chatterbox synthesis failed: sampling setting " + message);
    }
}

TEST_F(ChatterboxNanoEndToEndTest, ExtendedCapacityDownloadsItsVariantAndAuxFilesAreRepaired) {
    publish();
    ChatterboxNanoManager(Capacity::standard, root_).initialize();
    EXPECT_FALSE(fs::exists(repo() / "FlowMean-N1000-fp16.mlmodelc"));

    // The standard folder is incomplete for the extended capacity: the "extended" variant downloads.
    hub_.clearRequests();
    ChatterboxNanoManager extended(Capacity::extended, root_);
    expectSpoken(speak(extended, "hello world").samples, ids({"H", "e", "l", "l", "o", "\u0120world", "."}));
    EXPECT_TRUE(logged("Chatterbox Nano models ready (extended capacity)"));
    EXPECT_GT(fileRequestsFor("FlowMean-N1000-fp16.mlmodelc"), 0u);
    EXPECT_GT(fileRequestsFor("HiFT-T2000-fp16.mlmodelc"), 0u);

    // A complete folder loads without the hub.
    hub_.clearRequests();
    ChatterboxNanoManager(Capacity::extended, root_).initialize();
    EXPECT_TRUE(logged("Chatterbox Nano assets found in cache at " + repo().string()));
    EXPECT_EQ(hub_.requestCount(), 0u);

    // A deleted merges file makes the folder incomplete; after the hub step it is fetched alone.
    fs::remove(repo() / "tokenizer/merges.txt");
    hub_.clearRequests();
    ChatterboxNanoManager(Capacity::standard, root_).initialize();
    EXPECT_EQ(fileRequestsFor("tokenizer/merges.txt"), 1u);
    EXPECT_EQ(fileRequestsFor("tokenizer/vocab.json"), 0u);

    // A damaged vocabulary: the five auxiliary files are deleted, fetched and read again, once.
    write(repo() / "tokenizer/vocab.json", "[1, 2]");
    hub_.clearRequests();
    ChatterboxNanoManager repaired(Capacity::standard, root_);
    expectSpoken(speak(repaired, "world").samples, ids({"W", "o", "r", "l", "d", "."}));
    EXPECT_TRUE(logged("Aux assets failed to load (Chatterbox asset is malformed: vocab.json: not an object); "
                       "re-fetching"));
    for (const char* file : {"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                             "tokenizer/merges.txt", "tokenizer/added_tokens.json"}) {
        EXPECT_EQ(fileRequestsFor(file), 1u) << file;
    }
}

TEST_F(ChatterboxNanoEndToEndTest, BabbleHitsTheBudgetOrTheStepCap) {
    testing::ChatterboxNanoToneModelOptions babble;
    babble.babble = true;
    publish(babble);
    ChatterboxNanoManager standard(Capacity::standard, root_);
    EXPECT_EQ(failure([&] { speak(standard, "hi"); }, ChatterboxError::Kind::generationTooLong),
              ChatterboxError::generationTooLong(348, 347).what());
    // Extended: 1000 tokens are sampled; after "Hi." every second one is speech (499 more).
    ChatterboxNanoManager extended(Capacity::extended, root_);
    const auto audio = speak(extended, "hi");
    EXPECT_EQ(audio.samples.size(), (3u + 499u + 3u) * 960u);
    EXPECT_TRUE(logged("Synthesized 20.20s (505 tokens): prefill "));
}

}  // namespace
}  // namespace tessaphone
