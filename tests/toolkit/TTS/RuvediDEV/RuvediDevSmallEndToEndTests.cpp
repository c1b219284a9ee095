// The small packs end to end: the designed English 2m and Kestrom packs come from an empty cache through
// the fake hub and speak through the real interpreter; the audio reads back as the tones of the tokens.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SmallPackToneSet;
using Words = std::vector<std::string>;

// Every end-to-end check runs on both packs.
constexpr RuvediDevSmallModel bothPacks[] = {RuvediDevSmallModel::english2m, RuvediDevSmallModel::kestrom31m};

/// Two sentences of 31 and 27 tokens: more than one chunk holds (50 tokens).
const std::string twoChunks =
    "we speak slowly today and then the quick brown fox and then good morning and then hello world and then "
    "we speak slowly today and then the quick brown fox. "
    "good morning and then hello world and then we speak slowly today and then the quick brown fox and then "
    "good morning and then hello world.";

/// The Mimi phase of the f-th frame of an utterance with P = 4: 0..3, then 4..7 over and over.
int64_t expectedPhase(int64_t frame) {
    // P comes from the tone set. For example, with P = 4, frame 2 gives 2, frame 5 gives 4 + 1 = 5
    // and frame 8 gives 4 + 0 = 4.
    const int64_t p = SmallPackToneSet::framesInContext;
    return frame < p ? frame : p + frame % p;
}

// Collects a stream's frames in arrival order. samples(-1) joins all of them; any other value
// joins only the frames of that utterance index.
struct Frames {
    std::vector<RuvediDevSynthesizer::AudioFrame> frames;
    std::vector<float> samples(int64_t utterance = -1) const {
        std::vector<float> joined;
        for (const auto& frame : frames) {
            if (utterance < 0 || frame.utteranceIndex == utterance) {
                joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
            }
        }
        return joined;
    }
};

// Pulls frames until next() returns empty. The stream is taken by value and consumed.
Frames drain(RuvediDevSynthesizer::FrameStream stream) {
    Frames result;
    while (auto frame = stream.next()) result.frames.push_back(std::move(*frame));
    return result;
}

// Fixture that publishes the small-pack repository. Each test downloads from it into an empty
// temporary directory.
class RuvediDevSmallEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFolder(remotePath(Repo::ruvediDev), SmallPackToneSet::sharedRepository());
    }
    // Each call makes and initializes a new manager on the CPU over the fixture's directory. The
    // default Mimi mode is fp16Fused.
    std::shared_ptr<RuvediDevSmallManager> manager(RuvediDevSmallModel model, RuvediDevSmallMimiPrecision precision =
                                                                                  RuvediDevSmallMimiPrecision::fp16Fused) {
        auto made = std::make_shared<RuvediDevSmallManager>(model, std::nullopt, platform::ml::MLComputeUnits::cpuOnly,
                                                            precision);
        made->initialize(directory_.path(), {}, context_);
        return made;
    }
};

TEST_F(RuvediDevSmallEndToEndTest, BothPacksComeFromAnEmptyCacheAndSpeakTheirText) {
    std::map<RuvediDevSmallModel, std::vector<float>> spoken;
    for (const auto model : bothPacks) {
        SCOPED_TRACE(std::string(rawValue(model)));
        // Confirms the pack folder is absent first, so this manager really downloads the pack.
        ASSERT_FALSE(fs::exists(directory_.path() / "Models" / "pocket-tts" / repoSubdirectory(model)));
        auto pack = manager(model);
        const std::string voice = model == RuvediDevSmallModel::kestrom31m ? "default" : "alba";
        // The Kestrom pack's default voice is "default"; the English pack's is "alba". Both also
        // list marius.
        EXPECT_EQ(pack->availableVoices(), (Words{voice, "marius"}));
        // Seed 7 is fixed across all tests so that audio from different calls and packs can be
        // compared sample by sample.
        const auto samples = pack->synthesizeSamples("hello world.", std::nullopt, std::nullopt, 7);
        EXPECT_EQ(SmallPackToneSet::readWords(samples, 0), (Words{"Hello", "world", "."}));
        // Each token sounds for three frames, then end of speech leaves a silent tail.
        const auto phases = SmallPackToneSet::readPhases(samples);
        ASSERT_FALSE(phases.empty());
        // An empty last phase is the silent tail after end of speech.
        EXPECT_FALSE(phases.back().has_value());
        int64_t voiced = 0;
        // The first frame of a Kestrom chunk fades in, which lowers its amplitude.
        const std::size_t first = model == RuvediDevSmallModel::kestrom31m ? 1 : 0;
        for (std::size_t f = 0; f < phases.size(); ++f) {
            if (!phases[f]) continue;
            ++voiced;
            if (f >= first) {
                EXPECT_EQ(*phases[f], expectedPhase(static_cast<int64_t>(f))) << "frame " << f;
            }
        }
        // Each token is voiced for three frames, so the voiced frame count is three times the
        // number of pieces read.
        EXPECT_EQ(voiced, 3 * static_cast<int64_t>(SmallPackToneSet::readPieces(samples, 0).size()));
        spoken[model] = samples;
    }
    // Same models, same text: the Kestrom audio is the English audio with a 5 ms (120-sample) cosine
    // fade-in on the chunk's first frame.
    const auto& english = spoken[RuvediDevSmallModel::english2m];
    const auto& kestrom = spoken[RuvediDevSmallModel::kestrom31m];
    // Equal length: the fade changes amplitudes only, not the number of samples.
    ASSERT_EQ(kestrom.size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
        if (i < 120) {
            // A raised-cosine gain: sample 0 gets 0, sample 60 gets (1 − cos(π/2))/2 = 0.5, and
            // the gain nears 1 at sample 120.
            const float gain = (1.0F - std::cos(static_cast<float>(i) / 120.0F * 3.1415925F)) * 0.5F;
            EXPECT_FLOAT_EQ(kestrom[i], english[i] * gain) << "sample " << i;
        } else {
            // ASSERT stops at the first mismatch, so a broken pack reports one sample instead of
            // thousands.
            ASSERT_EQ(kestrom[i], english[i]) << "sample " << i;
        }
    }
}

// twoChunks splits into two chunks. The fused and the fp32 Mimi paths must agree sample for
// sample.
TEST_F(RuvediDevSmallEndToEndTest, BothMimiModesGiveTheSameAudioAndThePhaseRunsOnAcrossChunks) {
    for (const auto model : bothPacks) {
        SCOPED_TRACE(std::string(rawValue(model)));
        const auto fused = drain(manager(model)->synthesizeStreaming(twoChunks, std::nullopt, std::nullopt, 7));
        const auto separate = drain(manager(model, RuvediDevSmallMimiPrecision::fp32)
                                        ->synthesizeStreaming(twoChunks, std::nullopt, std::nullopt, 7));
        ASSERT_FALSE(fused.frames.empty());
        EXPECT_EQ(fused.frames.back().chunkCount, 2);
        EXPECT_EQ(separate.samples(), fused.samples());

        Words words;
        // Decoded frames count on over the utterance, not the chunk: the second chunk continues the
        // cycle, after the step that found the first chunk complete (decoded, then dropped).
        int64_t frame = 0;
        for (const auto& current : fused.frames) {
            if (current.chunkIndex == 1 && current.frameIndex == 0) ++frame;
            // Reads the phase of each frame's first sample only.
            const auto phase = SmallPackToneSet::readPhases(current.samples).at(0);
            // The Kestrom fade lowers the amplitude of each chunk's first frame, so that frame's
            // phase is not checked.
            const bool faded = model == RuvediDevSmallModel::kestrom31m && current.frameIndex == 0;
            if (phase && !faded) {
                EXPECT_EQ(*phase, expectedPhase(frame)) << "frame " << frame;
            }
            ++frame;
        }
        // Words are read per chunk, so each chunk's audio has to decode on its own.
        for (const int64_t chunk : {0, 1}) {
            std::vector<float> samples;
            for (const auto& current : fused.frames) {
                if (current.chunkIndex == chunk) samples.insert(samples.end(), current.samples.begin(), current.samples.end());
            }
            const auto read = SmallPackToneSet::readWords(samples, 0);
            words.insert(words.end(), read.begin(), read.end());
        }
        // 58 = 31 + 27 tokens. Index 30 is the first sentence's final ".", and index 31 is the
        // capitalised "Good" that opens the second chunk.
        ASSERT_EQ(words.size(), 58u);
        EXPECT_EQ(words.front(), "We");
        EXPECT_EQ(words[30], ".");
        EXPECT_EQ(words[31], "Good");
        EXPECT_EQ(words.back(), ".");
    }
}

// A session holding two texts must produce, per utterance index, exactly what two separate calls
// with the same seed produce. One case uses fp16Fused and the other fp32.
TEST_F(RuvediDevSmallEndToEndTest, SamplesEqualASeededSessionsFramesAndEveryTextRestartsTheMimiState) {
    for (const auto& [model, precision] :
         {std::pair{RuvediDevSmallModel::english2m, RuvediDevSmallMimiPrecision::fp16Fused},
          std::pair{RuvediDevSmallModel::kestrom31m, RuvediDevSmallMimiPrecision::fp32}}) {
        SCOPED_TRACE(std::string(rawValue(model)));
        auto pack = manager(model, precision);
        auto session = pack->makeSession(std::nullopt, std::nullopt, 7);
        session->enqueue("hello world.");
        session->enqueue("good morning.");
        session->finish();
        const auto frames = drain(session->frames());
        const auto first = pack->synthesizeSamples("hello world.", std::nullopt, std::nullopt, 7);
        const auto second = pack->synthesizeSamples("good morning.", std::nullopt, std::nullopt, 7);
        // samples(0) keeps only utterance 0's frames.
        EXPECT_EQ(frames.samples(0), first);
        // The second text starts from a fresh Mimi state (phase, running sine phase, frame count).
        EXPECT_EQ(frames.samples(1), second);
        EXPECT_EQ(SmallPackToneSet::readWords(second, 0), (Words{"Good", "morning", "."}));
    }
}

// NaN, both infinities and a negative value are each refused with the same processing-error
// prefix.
TEST_F(RuvediDevSmallEndToEndTest, ATemperatureThatIsNotAFiniteNumberOfAtLeastZeroIsRefused) {
    auto pack = manager(RuvediDevSmallModel::english2m, RuvediDevSmallMimiPrecision::fp16Fused);
    for (const float temperature : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), -0.5f}) {
        SCOPED_TRACE(temperature);
        try {
            pack->synthesizeSamples("hello world.", std::nullopt, temperature, 7);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining temperatures.
            ADD_FAILURE() << "accepted";
        } catch (const RuvediDEVError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(
                "Processing failed: RuvediDEV temperature must be a finite value of at least 0, got "))
                << error.what();
        }
    }
    // 0 is a valid temperature: no noise at all.
    EXPECT_FALSE(pack->synthesizeSamples("hello world.", std::nullopt, 0.0f, 7).empty());
}

TEST_F(RuvediDevSmallEndToEndTest, ASecondVoiceShiftsThePitch) {
    for (const auto model : bothPacks) {
        SCOPED_TRACE(std::string(rawValue(model)));
        auto pack = manager(model);
        const auto samples = pack->synthesizeSamples("hello world.", "marius", std::nullopt, 7);
        // The tone set's pitch shift for marius. The words decode only when that shift is applied.
        const float shift = SmallPackToneSet::voiceShift("marius");
        EXPECT_EQ(SmallPackToneSet::readWords(samples, shift), (Words{"Hello", "world", "."}));
        // Read with no shift, the words do not decode, so the pitch really moved.
        EXPECT_NE(SmallPackToneSet::readWords(samples, 0), (Words{"Hello", "world", "."}));
        // The conditioning voice went through the pack's prefill once and is cached like the default.
        EXPECT_EQ(pack->cachedVoiceCount(), 1u);
        // With marius as the default, the default-voice call must match the explicit marius call
        // sample for sample.
        pack->setDefaultVoice("marius");
        EXPECT_EQ(pack->synthesizeSamples("hello world.", std::nullopt, std::nullopt, 7), samples);
    }
}

// The Kestrom pack turns "$5" into "5 dollars". The English pack has no such reading and gives
// <unk>.
TEST_F(RuvediDevSmallEndToEndTest, TheKestromPackReadsMoneyAloudAndTheEnglishPackDoesNot) {
    const auto kestrom = manager(RuvediDevSmallModel::kestrom31m)->synthesizeSamples("It costs $5.", std::nullopt,
                                                                                      std::nullopt, 7);
    EXPECT_EQ(SmallPackToneSet::readWords(kestrom, 0), (Words{"It", "costs", "5", "dollars", "."}));
    const auto english = manager(RuvediDevSmallModel::english2m)->synthesizeSamples("It costs $5.", std::nullopt,
                                                                                     std::nullopt, 7);
    EXPECT_EQ(SmallPackToneSet::readWords(english, 0), (Words{"It", "costs", "<unk>", "."}));
}

}  // namespace
}  // namespace tessaphone
