// Paraformer end to end: a tone model set served by the fake hub, downloaded, loaded and run by the
// interpreter, so the text, the fire frames and the timed segments come out of the real pipeline.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/ASR/Shared/VocabularyFormChecks.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Paraformer/ParaformerManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// Runs the Paraformer pipeline end to end. Each test starts with a tone model set published on the
// fake hub, so load downloads it, while localManager writes variant sets into local folders and
// loads them directly. record synthesises the alphabet's pieces as timed tone bursts, so text and
// segment times can be compared with the bursts. The tests cover text and timed segments, file
// input, float16 encoder rows, truncation of long audio, too-short or silent input, outputs one
// frame short, refetching a corrupted bundle, vocabulary forms and missing-file errors.
class ParaformerEndToEndTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        publishWritten(Repo::paraformerLargeZh, [&](const fs::path& staging) {
            testing::writeParaformerToneModelSet(staging, alphabet_);
        });
    }

    /// The recording of the pieces (by index), cut or padded with pilot-free silence to `samples`.
    testing::ToneRecording record(const std::vector<size_t>& symbols, size_t samples = 0) const {
        auto recording = testing::synthesizeTones(alphabet_, std::span<const size_t>(symbols));
        if (samples) recording.samples.resize(samples, 0.0f);
        return recording;
    }

    ParaformerManager localManager(const testing::ParaformerToneModelSetOptions& options) {
        // Each call gets its own numbered folder, so variant sets never overwrite one another.
        const auto folder = directory_ / ("local" + std::to_string(++locals_));
        testing::writeParaformerToneModelSet(folder, alphabet_, options);
        return ParaformerManager(ParaformerModels::load(folder, ParaformerPrecision::fp16));
    }

    // hel@@ joins the next piece into one word, and the marked ok starts a new word after a space,
    // as the expected text 今天hello世界 ok shows.
    ToneAlphabet alphabet_{{"今", "天", "hel@@", "lo", "世", "界", "\xE2\x96\x81ok"}};
    int locals_ = 0;
};

TEST_F(ParaformerEndToEndTest, TranscribesTextAndSegmentsWithinATenthOfTheBursts) {
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, context_);
    EXPECT_TRUE(logged("Loaded Paraformer (encoder/decoder: fp16, vocab: 10)"));
    const auto recording = record({0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(manager->transcribe(recording.samples), "今天hello世界 ok");

    const auto segments = manager->transcribeWithTimestamps(recording.samples);
    const std::vector<std::string> texts{"今", "天", "hello", "世", "界", "ok"};
    ASSERT_EQ(segments.size(), texts.size());
    const auto& events = recording.events;
    // Seven bursts give six segments. hello spans bursts 2 and 3, so it starts with burst 2 and
    // ends with burst 3, and all times must agree within 0.1 s.
    const std::vector<std::pair<size_t, size_t>> spans{{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}};
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].text, texts[i]);
        EXPECT_NEAR(segments[i].startTime, events[spans[i].first].startSeconds, 0.1) << texts[i];
        EXPECT_NEAR(segments[i].endTime, events[spans[i].second].endSeconds, 0.1) << texts[i];
    }

    // A file goes through the audio converter first.
    const auto file = directory_ / "speech.wav";
    // A float32 WAV at 16000 Hz holding the same samples must give the same text and the same
    // number of segments.
    testing::writeAudioFile(file, platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::float32, 16000, {recording.samples});
    EXPECT_EQ(manager->transcribe(file), "今天hello世界 ok");
    EXPECT_EQ(manager->transcribeWithTimestamps(file).size(), texts.size());

    // The int8 set came with the same download; nothing more is fetched.
    hub_.clearRequests();
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8, false, {}, context_),
              ParaformerModels::defaultDirectory());
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(logged("Paraformer models already present at: " + ParaformerModels::defaultDirectory().string()));
}

// An encoder that answers in float16: its rows are widened as they are read, for the same text and
// the same segments as from float32 rows.
TEST_F(ParaformerEndToEndTest, Float16EncoderRowsGiveTheSameTextAndSegments) {
    const auto recording = record({0, 1, 2, 3, 4, 5, 6});
    auto wide = localManager({});
    // Both sets come from the same alphabet and differ only in the encoder's output type, so times
    // may differ by at most 0.02 s.
    auto narrow = localManager({.float16EncoderOutput = true});
    EXPECT_EQ(narrow.transcribe(recording.samples), "今天hello世界 ok");
    const auto expected = wide.transcribeWithTimestamps(recording.samples);
    const auto segments = narrow.transcribeWithTimestamps(recording.samples);
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].text, expected[i].text);
        EXPECT_NEAR(segments[i].startTime, expected[i].startTime, 0.02) << expected[i].text;
        EXPECT_NEAR(segments[i].endTime, expected[i].endTime, 0.02) << expected[i].text;
    }
}

TEST_F(ParaformerEndToEndTest, LongAudioIsCutAtFiveHundredTwelveFramesAndSilenceGivesNothing) {
    const auto manager = ParaformerManager::load(ParaformerPrecision::int8, {}, context_);
    std::vector<size_t> symbols;
    for (size_t i = 0; i < 80; ++i)
        symbols.push_back(i % 2 == 0 ? 0 : 4 + (i / 2) % 2);  // 今 世 今 界 ...
    const auto recording = record(symbols);
    // 960 samples make one feature frame, and 512 frames of 0.06 s make 30.72 s.
    const auto frames = static_cast<int64_t>(recording.samples.size()) / 960;
    ASSERT_GT(frames, 512);
    std::string expected;
    for (const auto& event : recording.events) {
        // Only pieces starting more than 0.12 s before the 30.72 s cut are expected in the text.
        if (event.startSeconds + 0.12 < 512 * 0.06) expected += event.piece;
    }
    EXPECT_EQ(manager->transcribe(recording.samples), expected);
    EXPECT_TRUE(logged("audio too long (" + std::to_string(frames) + " frames); truncating to 512"));

    // Pilot tones only: no fire, no decoder call, nothing.
    const auto quiet = record({0}, 0);
    // 16000 × 4 / 10 = 6400 samples, the first 0.4 s of the recording.
    std::vector<float> pilot(quiet.samples.begin(), quiet.samples.begin() + 16000 * 4 / 10);
    EXPECT_EQ(manager->transcribe(pilot), "");
    EXPECT_TRUE(manager->transcribeWithTimestamps(pilot).empty());
}

TEST_F(ParaformerEndToEndTest, InputTooShortForAFrameGivesNothing) {
    // Fewer than 960 samples make no feature frame: the empty text and the empty list.
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, context_);
    // Both lengths are below the 960 samples of one frame.
    for (const size_t samples : {1u, 959u}) {
        SCOPED_TRACE(samples);
        const std::vector<float> audio(samples, 0.25f);
        EXPECT_EQ(manager->transcribe(audio), "");
        EXPECT_TRUE(manager->transcribeWithTimestamps(audio).empty());
    }
}

TEST_F(ParaformerEndToEndTest, OutputsOneFrameShortAreRefused) {
    // 128 feature frames exactly fill the first bucket.
    const auto recording = record({0, 1, 4}, 128 * 960);
    const std::string prefix = "ASR processing failed: ";
    const struct {
        testing::ParaformerToneModelSetOptions options;
        std::string message;
    } cases[] = {
        {{.encoderFrameShort = true},
         "Paraformer encoder output `enc_out` has shape [1, 127, 512] (65024 values); expected [1, at least 128, 512]"},
        {{.alphasFrameShort = true},
         "Paraformer CifAlphas output `alphas` has shape [1, 127] (127 values); expected [1, at least 128]"},
        {{.logitsPositionShort = true},
         "Paraformer decoder output `logits` has shape [1, 2, 10] (20 values); expected [1, at least 3, V]"},
    };
    // Each option shortens one model's output by a frame or a position, and both transcribe and
    // transcribeWithTimestamps must throw the same message.
    for (const auto& designed : cases) {
        auto manager = localManager(designed.options);
        for (const bool timed : {false, true}) {
            try {
                if (timed) {
                    manager.transcribeWithTimestamps(recording.samples);
                } else {
                    manager.transcribe(recording.samples);
                }
                ADD_FAILURE() << designed.message;
            } catch (const ASRError& error) {
                EXPECT_EQ(error.what(), prefix + designed.message);
            }
        }
    }
    // The unaltered set decodes the same recording, so the errors above come from the shortened
    // outputs alone.
    EXPECT_EQ(localManager({}).transcribe(recording.samples), "今天世");
}

TEST_F(ParaformerEndToEndTest, ACorruptedBundleIsFetchedAgain) {
    ParaformerModels::download(ParaformerPrecision::fp16, false, {}, context_);
    const auto folder = ParaformerModels::defaultDirectory();
    // Overwrites the alphas model's program with text that cannot parse. Load logs the failed
    // first attempt, fetches the set again and can then transcribe.
    std::ofstream(folder / "ParaformerCifAlphas.mlmodelc" / "model.mil", std::ios::trunc) << "not a program";
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, context_);
    EXPECT_TRUE(logged("First load failed"));
    EXPECT_EQ(manager->transcribe(record({4, 5}).samples), "世界");
}

TEST_F(ParaformerEndToEndTest, MissingModelsAndVocabularyForms) {
    const auto folder = directory_ / "forms";
    testing::writeParaformerToneModelSet(folder, alphabet_);
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    const auto vocabulary = folder / "vocab.json";
    // Each form gives the file text, the expected map from id to piece and whether loading must
    // fail. An array numbers pieces from 0, an object keeps numeric keys and skips the rest, and
    // anything else fails.
    const testing::VocabularyForm forms[] = {
        {R"(["a", "b", "c", "d"])", {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}, false},
        {R"({"3": "d", "x": "e"})", {{3, "d"}}, false},
        {"42", {}, true},
        {R"(["a", 3])", {}, true},
        {"not json", {}, true},
    };
    testing::expectVocabularyForms(vocabulary, forms, [&] {
        return ParaformerModels::load(folder, ParaformerPrecision::fp16).vocabulary;
    });
    fs::remove_all(folder / "ParaformerEncoder_int8.mlmodelc");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    const auto loadMissing = [&] { ParaformerModels::load(folder, ParaformerPrecision::int8); };
    // The detail names the missing model without its .mlmodelc suffix.
    EXPECT_EQ(testing::failureDetailOf<ASRError>(loadMissing, &ASRError::detail),
              "Paraformer model not found: ParaformerEncoder_int8");
}

}  // namespace
}  // namespace tessaphone
