// The Cohere pipeline end to end: the tone model set served by the fake hub, downloaded per decoder
// variant, loaded from its folder and run by the interpreter over windows merged across the hops.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;
using Variant = CoherePipeline::DecoderVariant;
using CohereAsrConfig::Language;

// Builds the mel front end for these tests from the CohereAsrConfig sample rate, hop, band count,
// frequency range and preemphasis, so its band count matches what the tone encoder expects.
std::shared_ptr<const CohereMelSpectrogram> cohereFrontEnd() {
    return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        CohereAsrConfig::sampleRate, 400, CohereAsrConfig::MelSpec::hopLength, CohereAsrConfig::MelSpec::nMels,
        CohereAsrConfig::MelSpec::fMin, CohereAsrConfig::MelSpec::fMax, CohereAsrConfig::MelSpec::preemphasis, 2.0f,
        0x1p-24f, 1e-5f});
}

// The 20 words the tone alphabet gives a tone each; sentences are drawn from this list, so every
// word the tests speak has a token.
const std::vector<std::string>& words() {
    static const std::vector<std::string> list{"the",  "quick", "brown", "fox",  "jumps", "over",  "lazy",
                                               "dog",  "and",   "then",  "runs", "far",   "away",  "into",
                                               "deep", "green", "woods", "at",   "night", "again"};
    return list;
}

// Serves the Cohere tone model set from the fake hub, so each test can download and load a decoder
// variant from it.
class CoherePipelineTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        // Publishing in SetUp means every test, the local ones included, finds the repository on
        // the hub before it runs.
        publishWritten(Repo::cohereTranscribeCoreml, [&](const fs::path& staging) {
            testing::writeCohereToneModelSet(staging, alphabet_);
        });
    }

    /// Downloads the variant's files into the models root and loads them from there.
    CoherePipeline::LoadedModels download(Variant variant) {
        // Files go to the default models root and are then loaded from the repository's folder
        // under it, so the download layout is checked as well as the files.
        const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
        // The variant's name goes to the hub download along with the repository, so each call
        // fetches the files for one decoder variant.
        ModelHub::download(Repo::cohereTranscribeCoreml, root, std::string(CoherePipeline::name(variant)), {}, {}, {},
                           std::nullopt, context_);
        const auto folder = root / folderName(Repo::cohereTranscribeCoreml);
        // The same folder is passed for all three model locations, since the tone set writes every
        // model into one directory.
        return CoherePipeline::loadModels(folder, folder, folder, variant, platform::ml::MLComputeUnits::cpuOnly);
    }

    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(words());
    // A 0.56 s gap between words keeps the tones apart, so each word can be heard as one token.
    testing::ToneTiming timing_{.wordGapSeconds = 0.56};
};

TEST_F(CoherePipelineTest, TranscribesALongSentenceOverMergedWindowsWithEveryDecoderVariant) {
    // 93 shuffled words with seed 7 give a recording whose length the next two lines pin between
    // 70 and 80 s: longer than one 35 s window, so transcribeLong must merge several overlapping
    // windows.
    const auto sentence = testing::shuffledWords(words(), 93, 7);
    const auto recording = testing::synthesizeTones(alphabet_, sentence, timing_);
    ASSERT_GT(recording.durationSeconds(), 70.0);
    ASSERT_LT(recording.durationSeconds(), 80.0);
    // One pipeline is reused for all three variants, which checks that running one set of models
    // leaves nothing behind that spoils the next.
    CoherePipeline pipeline(cohereFrontEnd());
    for (const auto variant : {Variant::v3, Variant::v2, Variant::v1}) {
        SCOPED_TRACE(std::string(CoherePipeline::name(variant)));
        const auto models = download(variant);
        EXPECT_EQ(models.cacheLength, 64);
        EXPECT_EQ(models.cacheDataType, platform::ml::MLMultiArrayDataType::float16);
        EXPECT_EQ(models.decoderVariant, variant);
        const auto result = pipeline.transcribeLong(recording.samples, models, Language::english, std::nullopt, 1.0f, 0);
        EXPECT_EQ(result.text, sentence);
        // One token per spoken tone: a word repeated or lost where two windows overlap would break
        // this count.
        EXPECT_EQ(result.tokenIds.size(), recording.events.size());
        EXPECT_EQ(result.cappedWindows, 0);
        // Total time covers at least the encoder and decoder time together.
        EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
    }
    // Loading v1 must log that it uses the 64-slot KV cache, matching the cacheLength checked
    // above.
    EXPECT_TRUE(logged("Decoder v1: 64-slot KV cache"));
}


/// The pipeline on a local tone set: short audio, the window cut, caps, window layout and errors.
class CoherePipelineLocalTest : public CoherePipelineTest {
protected:
    // Writes only the v3 decoder into a local folder and loads it straight from there, with no
    // download; the v2 error test depends on v2 being absent.
    void SetUp() override {
        CoherePipelineTest::SetUp();
        folder_ = directory_ / "local";
        testing::writeCohereToneModelSet(folder_, alphabet_, {.variants = {"v3"}});
        models_ = CoherePipeline::loadModels(folder_, folder_, folder_, Variant::v3);
    }

    // Keeps the recording in recording_ so a test can compare the decoded tokens with its events
    // and timings.
    std::vector<float> sentenceAudio(size_t words, uint32_t seed) {
        recording_ = testing::synthesizeTones(alphabet_, testing::shuffledWords(tessaphone::words(), words, seed), timing_);
        return recording_.samples;
    }

    fs::path folder_;
    CoherePipeline::LoadedModels models_;
    testing::ToneRecording recording_;
    CoherePipeline pipeline_{cohereFrontEnd()};
};

// 159 samples is one short of a 160-sample hop and must throw; 160 samples gives one frame, which
// must decode to no tokens without error.
TEST_F(CoherePipelineLocalTest, AudioUnderOneHopIsRefusedAndOneHopDecodes) {
    try {
        pipeline_.transcribe(std::vector<float>(159, 0.1f), models_, Language::english, std::nullopt, 1.0f, 0);
        ADD_FAILURE() << "159 samples accepted";
    } catch (const CohereAsrError& error) {
        EXPECT_STREQ(error.what(), "Invalid input: Audio too short to extract mel features");
    }
    const auto result = pipeline_.transcribe(std::vector<float>(160, 0.1f), models_, Language::english, std::nullopt, 1.0f, 0);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.cappedWindows, 0);
    EXPECT_EQ(models_.cacheLength, 64);
}

TEST_F(CoherePipelineLocalTest, TranscribeCutsAudioPastOneWindowWithAWarning) {
    // 50 shuffled words with seed 5 give more than 640000 samples, so 40 s of audio can be cut
    // from it.
    const auto audio = sentenceAudio(50, 5);
    ASSERT_GT(audio.size(), 640000u);
    // 640000 samples at 16 kHz is 40 s, which the warning reports as 40.00s, 5 s past the 35 s
    // window.
    const std::vector<float> forty(audio.begin(), audio.begin() + 640000);
    const auto result = pipeline_.transcribe(forty, models_, Language::english, std::nullopt, 1.0f, 0);
    EXPECT_TRUE(logged("Audio of 40.00s is longer than the 35s window; only the first 35s are transcribed. Use "
                       "transcribeLong for longer audio."));
    // Words that end by 35 s must all be decoded; a word cut by the boundary may or may not be, so
    // the count is bounded by the words started before 35 s.
    size_t complete = 0, started = 0;
    for (const auto& event : recording_.events) {
        if (event.endSeconds <= 35.0) ++complete;
        if (event.startSeconds < 35.0) ++started;
    }
    EXPECT_GE(result.tokenIds.size(), complete);
    EXPECT_LE(result.tokenIds.size(), started);
    // Decoded ids are each event's token offset by the id of the first tone piece, and they come
    // out in spoken order.
    for (size_t i = 0; i < result.tokenIds.size(); ++i)
        EXPECT_EQ(result.tokenIds[i], recording_.events[i].tokenId + testing::cohereTonePieceId(0)) << i;
}

TEST_F(CoherePipelineLocalTest, ABurstOfCorruptSamplesCostsAtMostTheWordsUnderIt) {
    // 50 ms of samples that are not sound in the middle of a 12-word recording: made finite and
    // brought into range where the audio enters, so the window around them decodes as before.
    const auto audio = sentenceAudio(12, 3);
    const auto text = testing::spokenWords(recording_);
    // The burst is 800 samples, 50 ms at 16 kHz, placed at the middle of the audio.
    const size_t at = audio.size() / 2;
    auto outside = recording_;
    outside.events.clear();
    // Keeps only the words wholly outside the burst, comparing their times in samples at 16 kHz,
    // so the expected text may lose just the words the burst covers.
    for (const auto& event : recording_.events)
        if (event.endSeconds * 16000 <= static_cast<double>(at) || event.startSeconds * 16000 >= static_cast<double>(at + 800))
            outside.events.push_back(event);
    const auto withoutBurstWords = testing::spokenWords(outside);
    // NaN, both infinities, very large finite values and the largest float are each tried in turn,
    // and both transcribe and transcribeLong must still decode words.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(bad);
        auto samples = audio;
        std::fill_n(samples.begin() + static_cast<long>(at), 800, bad);
        for (const auto& result :
             {pipeline_.transcribe(samples, models_, Language::english, std::nullopt, 1.0f, 0),
              pipeline_.transcribeLong(samples, models_, Language::english, std::nullopt, 1.0f, 0)}) {
            EXPECT_FALSE(result.tokenIds.empty());
            EXPECT_TRUE(result.text == text || result.text == withoutBurstWords) << result.text;
        }
    }
}

TEST_F(CoherePipelineLocalTest, TokenCaps) {
    const auto audio = sentenceAudio(20, 9);
    // Each row gives the maxNewTokens cap, the tokens expected, the capped window count and the
    // warning that should be logged, if any.
    struct Row {
        std::optional<int64_t> maxNewTokens;
        size_t tokens;
        int64_t capped;
        const char* warning;
    };
    // A cap of -5 decodes nothing and is reported as a 0-token cap; a cap of 3 stops after 3
    // tokens; 500, or no cap, lets all 20 words through with no capped window.
    for (const auto& row : std::vector<Row>{
             {-5, 0, 1, "Window hit the 0-token decode cap without EOS (64-slot cache); trailing speech in this window was dropped."},
             {3, 3, 1, "Window hit the 3-token decode cap without EOS (64-slot cache)"},
             {500, 20, 0, nullptr},
             {std::nullopt, 20, 0, nullptr}}) {
        const auto result = pipeline_.transcribe(audio, models_, Language::english, row.maxNewTokens, 1.0f, 0);
        EXPECT_EQ(result.tokenIds.size(), row.tokens);
        EXPECT_EQ(result.cappedWindows, row.capped);
        if (row.warning) {
            EXPECT_TRUE(logged(row.warning)) << row.warning;
        }
    }
}

// Each row gives a length of silent audio and the window labels transcribeLong should log for it.
TEST_F(CoherePipelineLocalTest, LongAudioWindowLayout) {
    struct Row {
        size_t samples;
        std::vector<std::string> windows;
    };
    // 560000 samples is exactly 35 s and logs no window lines; one more sample makes a second
    // window starting at 30 s, so windows step by 30 s and overlap by 5 s; 1000000 samples, 62.5
    // s, ends the second window at a label of 62s.
    for (const auto& row : std::vector<Row>{{560000, {}},
                                            {560001, {"Window 0 [0s, 35s)", "Window 1 [30s, 35s)"}},
                                            {1000000, {"Window 0 [0s, 35s)", "Window 1 [30s, 62s)"}}}) {
        // Only messages logged after this point count, so lines from earlier rows are not read
        // again.
        const auto before = messages().size();
        std::vector<float> audio(row.samples, 0.0f);
        pipeline_.transcribeLong(audio, models_, Language::english, std::nullopt, 1.0f, 0);
        std::vector<std::string> windows;
        const auto all = messages();
        // Keeps only the per-window summary lines and cuts each at its colon, leaving the "Window
        // n [start, end)" label.
        for (const auto& message : std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()))
            if (message.starts_with("Window ") && message.find(" tokens, encoder ") != std::string::npos)
                windows.push_back(message.substr(0, message.find(':')));
        EXPECT_EQ(windows, row.windows) << row.samples;
    }
}

TEST_F(CoherePipelineLocalTest, MissingDecoderAndForeignFrontEndsAreRefused) {
    try {
        // Only v3 was written to this folder, so loading v2 must fail and name the missing decoder
        // path and the variant.
        CoherePipeline::loadModels(folder_, folder_, folder_, Variant::v2);
        ADD_FAILURE() << "loaded without a decoder";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.what(), "Model not found: Decoder not found at " +
                                    (folder_ / "cohere_decoder_cache_external_v2.mlmodelc").string() + " (variant: v2).");
    }
    // A front end of 64 bands cannot feed the 128-band encoder.
    CoherePipeline narrow(std::make_shared<CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 64, 0, 8000, 0.97f, 2.0f, 0x1p-24f, 1e-5f}));
    try {
        narrow.transcribe(std::vector<float>(16000, 0.1f), models_, Language::english, std::nullopt, 1.0f, 0);
        ADD_FAILURE() << "64 bands accepted";
    } catch (const CohereAsrError& error) {
        // The band count is checked before encoding, so a 64-band front end fails with a clear
        // error instead of feeding the encoder the wrong shape.
        EXPECT_STREQ(error.what(), "Invalid input: the encoder takes 128 mel bands, the front end gave 64");
    }
}

}  // namespace
}  // namespace tessaphone
