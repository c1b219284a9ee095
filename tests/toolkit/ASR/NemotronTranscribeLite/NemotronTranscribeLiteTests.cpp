// The long-window CTC recognizer's pieces: windows, greedy words, normalisation, results and turns,
// the speaker functions, the model loader's checks and the recognizer's checks of model outputs.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using Manager = NemotronTranscribeLiteManager;
using Window = Manager::Window;
using Word = NemotronTranscribeLiteWord;
namespace Speakers = NemotronTranscribeLiteSpeakers;

// Checks the long-window CTC recognizer, from its pure helpers up to loaded tone models. The
// helper tests cover window layouts, greedy decoding of CTC ids into timed words, per-band
// normalisation, result text, turns, speed and JSON, and the speaker functions that downsample,
// align, prune and label words. The fixture writes a tone model set into a temporary folder in
// SetUp; tests that damage one file call SetUp again to restore the set before the next case. The
// last tests run a diarization callback beside transcription to check speaker labels, cancellation
// and waiting. marker is the word-start prefix that vocabulary pieces carry.
const std::string marker = "\xE2\x96\x81";

TEST(TranscribeLiteWindowsTest, Layouts) {
    // Each row gives a recording length, a core size, a context size and the expected windows.
    // Each window holds its core span, then that span widened by the context on both sides and
    // clipped to 0 and the length. For 10000 with core 4000 and context 400, the middle window's
    // core is 4000 to 8000 and its span is 3600 to 8400.
    struct Row {
        int64_t length, core, context;
        std::vector<Window> windows;
    };
    // A length equal to the core gives one window with no context. One sample more adds a second
    // window with core 4000 to 4001 that reaches back 400 samples. A length of 0 gives no windows.
    for (const auto& row : std::vector<Row>{
             {2, 4000, 400, {{0, 2, 0, 2}}},
             {4000, 4000, 400, {{0, 4000, 0, 4000}}},
             {4001, 4000, 400, {{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}},
             {10000, 4000, 400, {{0, 4000, 0, 4400}, {4000, 8000, 3600, 8400}, {8000, 10000, 7600, 10000}}},
             {1250, 500, 50, {{0, 500, 0, 550}, {500, 1000, 450, 1050}, {1000, 1250, 950, 1250}}},
             {0, 500, 50, {}}}) {
        EXPECT_EQ(Manager::windows(row.length, row.core, row.context), row.windows) << row.length;
    }
}

TEST(TranscribeLiteWordsTest, GreedyWords) {
    // 0 "▁the", 1 "york", 2 "▁new", 3 "<unk>", 4 "▁", 5 "cat", 6 "" ; blank 23862.
    const std::vector<std::string> vocabulary{marker + "the", "york", marker + "new", "<unk>", marker, "cat", "", marker + marker + "x"};
    // The blank id equals the loaded model's vocabulary size (23862 in LoaderChecks), far past the
    // end of this short table.
    constexpr int32_t blank = 23862;
    using Words = std::vector<std::pair<double, std::string>>;
    struct Row {
        std::vector<int32_t> ids;
        Words words;
    };
    // Each id stands for 0.04 s, so index 2 starts at 0.08. Repeats collapse unless a blank or
    // another id lies between them. A piece without the marker joins the current word, or opens
    // one at its own time ({6, 5} gives cat at 0.0). <unk>, out-of-range ids and the blank add no
    // text. Markers are stripped wherever they appear, and a word left empty is dropped.
    for (const auto& row : std::vector<Row>{
             {{0, blank, 0}, {{0.0, "the"}, {0.08, "the"}}},
             {{0, 0}, {{0.0, "the"}}},
             {{2, 1}, {{0.0, "newyork"}}},
             {{blank, 1, 2}, {{0.04, "york"}, {0.08, "new"}}},
             {{0, 3, 0}, {{0.0, "the"}, {0.08, "the"}}},
             {{4}, {}},
             {{4, 5}, {{0.0, "cat"}}},
             {{0, 6, 1}, {{0.0, "theyork"}}},
             {{6, 5}, {{0.0, "cat"}}},
             {{7, -1, 99, blank}, {{0.0, "x"}}}}) {
        // Each word comes back as its start in seconds paired with its text.
        EXPECT_EQ(Manager::greedyWords(row.ids, vocabulary), row.words);
    }
}

TEST(TranscribeLiteWordsTest, PerFeatureNormalisation) {
    // Two bands, four frames (frame-major), three valid.
    const std::vector<float> frameMajor{1, 5, 2, 5, 3, 5, 100, 100};
    // The input is frame-major with 4 frames of 2 bands, of which only the first 3 count; the
    // output is band-major, with 4 values per band. Band 0 holds 1, 2, 3: mean 2 and deviation 1
    // when divided by n - 1, plus 0.00001, so 1 maps to -1 / 1.00001.
    const auto rows = Manager::normalizePerFeature(frameMajor, 4, 3, 2);
    ASSERT_EQ(rows.size(), 8u);
    const float scale = 1.0f + 0.00001f;
    EXPECT_NEAR(rows[0], -1.0f / scale, 1e-6f);
    EXPECT_NEAR(rows[1], 0.0f, 1e-6f);
    EXPECT_NEAR(rows[2], 1.0f / scale, 1e-6f);
    EXPECT_EQ(rows[3], 0.0f);  // the extra frame is never normalised
    // Band 1 is 5 in every valid frame, so its deviation is 0 and each value becomes 0 / 0.00001 =
    // 0; its extra frame also stays 0.
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(rows[i], 0.0f);  // a constant band
}

TEST(TranscribeLiteResultTest, TextTurnsRtfxAndJson) {
    // A default result has no words and zero timings, and its speed ratio comes out as 0.
    NemotronTranscribeLiteResult result;
    EXPECT_EQ(result.text(), "");
    EXPECT_TRUE(result.turns().empty());
    EXPECT_EQ(result.rtfx(), 0.0);
    // Word fields are the text, the start in seconds and an optional speaker.
    result.words = {{"a", 0.0, 0}, {"b", 0.5, 0}, {"c", 1.0, 1}, {"d", 1.5, 0}};
    result.durationSeconds = 10;
    result.timings.totalSeconds = 2;
    EXPECT_EQ(result.text(), "a b c d");
    // The speed ratio is audio duration over processing time: 10 / 2 = 5.
    EXPECT_EQ(result.rtfx(), 5.0);
    // Turns group runs of words with the same speaker, so speakers 0, 0, 1, 0 give three turns,
    // each starting at its first word.
    const auto turns = result.turns();
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0], (NemotronTranscribeLiteResult::Turn{0, 0.0, {result.words[0], result.words[1]}}));
    EXPECT_EQ(turns[0].text(), "a b");
    EXPECT_EQ(turns[1].speaker, 1);
    EXPECT_EQ(turns[2].start, 1.5);
    // Words with no speaker form a run of their own, so two unlabelled words followed by speaker 2
    // give two turns.
    result.words = {{"a", 0.0, std::nullopt}, {"b", 0.5, std::nullopt}, {"c", 0.7, 2}};
    EXPECT_EQ(result.turns().size(), 2u);

    // Keys come out in sorted order. A missing speaker leaves its key out, and reading such a word
    // back gives no speaker, with an integer start read as a double.
    const nlohmann::json labelled = Word{"hi", 1.25, 3};
    EXPECT_EQ(labelled.dump(), R"({"speaker":3,"start":1.25,"text":"hi"})");
    const nlohmann::json plain = Word{"hi", 1.25, std::nullopt};
    EXPECT_FALSE(plain.contains("speaker"));
    EXPECT_EQ(nlohmann::json::parse(R"({"text":"x","start":2})").get<Word>(), (Word{"x", 2.0, std::nullopt}));
    EXPECT_EQ(labelled.get<Word>(), (Word{"hi", 1.25, 3}));
}

// Flattens rows of per-speaker values into one frame-major vector, the layout the speaker
// functions take.
std::vector<float> frames(std::initializer_list<std::initializer_list<float>> rows) {
    std::vector<float> values;
    for (const auto& row : rows) values.insert(values.end(), row);
    return values;
}

TEST(TranscribeLiteSpeakersTest, DownsampleAlignAndDropShortSpeakers) {
    // Seventeen frames of two channels: channel 0 counts from 0 to 16, and channel 1 is always 1.
    std::vector<float> seventeen;
    for (int f = 0; f < 17; ++f) {
        seventeen.push_back(static_cast<float>(f));
        seventeen.push_back(1.0f);
    }
    // Groups of 8 frames are averaged: frames 0-7 give 3.5, frames 8-15 give 11.5, and the lone
    // frame 16 gives 16.
    EXPECT_EQ(Speakers::downsample(seventeen, 17, 2, 8), (std::vector<float>{3.5f, 1, 11.5f, 1, 16, 1}));
    EXPECT_TRUE(Speakers::downsample(seventeen, 0, 2, 8).empty());

    const auto two = frames({{0.1f, 0.2f}, {0.3f, 0.4f}});
    // Aligning cuts to the wanted frame count or pads by repeating the last frame; with no frames
    // at all, the padding is zeros.
    EXPECT_EQ(Speakers::align(two, 2, 1), frames({{0.1f, 0.2f}}));
    EXPECT_EQ(Speakers::align(two, 2, 4), frames({{0.1f, 0.2f}, {0.3f, 0.4f}, {0.3f, 0.4f}, {0.3f, 0.4f}}));
    EXPECT_EQ(Speakers::align({}, 2, 2), frames({{0, 0}, {0, 0}}));

    // Speaker 0 above the threshold in 24 frames, speaker 1 in 25.
    std::vector<float> activity;
    // A value of 0.5 does not count as active. Speaker 0 is above 0.5 only while f < 24, which is
    // 24 frames, one short of the 25 needed. Speaker 1 is at 0.6 for 25 frames and is kept.
    for (int f = 0; f < 30; ++f) {
        activity.push_back(f < 24 ? 0.9f : 0.5f);
        activity.push_back(f < 25 ? 0.6f : 0.1f);
    }
    // The arguments are the frame-major activity, 2 speakers, the threshold and the least number
    // of active frames.
    const auto kept = Speakers::dropShortSpeakers(activity, 2, 0.5f, 25);
    // A dropped speaker's column is zeroed in every frame, while a kept one is left as it was.
    for (int f = 0; f < 30; ++f) {
        EXPECT_EQ(kept[static_cast<size_t>(2 * f)], 0.0f);
        EXPECT_EQ(kept[static_cast<size_t>(2 * f + 1)], activity[static_cast<size_t>(2 * f + 1)]);
    }
    EXPECT_TRUE(Speakers::dropShortSpeakers({}, 2, 0.5f, 25).empty());
}

/// Diarizer probabilities (10 ms frames, 2 speakers) from per-encoder-frame values.
std::vector<float> diarizerFrames(const std::vector<std::pair<float, float>>& encoderFrames) {
    std::vector<float> values;
    for (const auto& [a, b] : encoderFrames)
        for (int i = 0; i < 8; ++i) {
            values.push_back(a);
            values.push_back(b);
        }
    return values;
}

TEST(TranscribeLiteSpeakersTest, WordsTakeTheNearestActiveSpeaker) {
    // 100 encoder frames: speaker 1 from 0 to 39, nobody from 40 to 69, speaker 0 from 70 to 99
    // (each active in well over 25 frames); frame 80 has both, speaker 0 louder; frame 90 both equal.
    std::vector<std::pair<float, float>> encoder(100, {0.0f, 0.0f});
    for (int f = 0; f < 40; ++f) encoder[static_cast<size_t>(f)] = {0.1f, 0.9f};
    for (int f = 70; f < 100; ++f) encoder[static_cast<size_t>(f)] = {0.9f, 0.1f};
    encoder[80] = {0.8f, 0.7f};
    encoder[90] = {0.7f, 0.7f};
    const auto probabilities = diarizerFrames(encoder);
    // Labels one word per start time, passing 800 diarizer frames for 100 encoder frames and 2
    // speakers.
    const auto label = [&](std::vector<double> starts) {
        std::vector<Word> words;
        for (const double start : starts) words.push_back({"w", start, std::nullopt});
        return Speakers::speakers(words, probabilities, 800, 100, 2);
    };
    // Frame 0 is speaker 1. At frame 80 both speakers are active and the larger value, speaker 0,
    // wins. Frame 90 is a tie, which gives speaker 0.
    EXPECT_EQ(label({0.0, 80 * 0.08, 90 * 0.08}), (std::vector<int64_t>{1, 0, 0}));
    // Frame 45: speaker 1 six frames before; frame 65: speaker 0 five frames after; frame 55: nobody
    // within 12 frames, so the previous word's speaker, and speaker 0 for a first word.
    EXPECT_EQ(label({45 * 0.08, 65 * 0.08, 55 * 0.08}), (std::vector<int64_t>{1, 0, 0}));
    EXPECT_EQ(label({45 * 0.08, 55 * 0.08}), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(label({55 * 0.08}), (std::vector<int64_t>{0}));
    // Past the last frame: looked up from the last one.
    EXPECT_EQ(label({500.0}), (std::vector<int64_t>{0}));

    // At equal distance the frame before wins: speaker 1 in frames 0-29, speaker 0 in 41-80.
    std::vector<std::pair<float, float>> split(100, {0.0f, 0.0f});
    for (int f = 0; f < 30; ++f) split[static_cast<size_t>(f)] = {0.0f, 0.9f};
    for (int f = 41; f <= 80; ++f) split[static_cast<size_t>(f)] = {0.9f, 0.0f};
    // Frame 99 is speaker 1, so the padded frames in the check below repeat speaker 1.
    split[99] = {0.0f, 0.9f};
    const auto splitProbabilities = diarizerFrames(split);
    // A word at frame 35 is 6 frames from frame 29 (speaker 1) and 6 from frame 41 (speaker 0), so
    // the earlier frame wins. A word at frame 36 is 7 and 5 frames away, so it gets speaker 0.
    const std::vector<Word> between{{"a", 35 * 0.08, std::nullopt}, {"b", 36 * 0.08, std::nullopt}};
    EXPECT_EQ(Speakers::speakers(between, splitProbabilities, 800, 100, 2), (std::vector<int64_t>{1, 0}));
    // A diarization shorter than the recording is padded with its last frame.
    EXPECT_EQ(Speakers::speakers({{"c", 150 * 0.08, std::nullopt}}, splitProbabilities, 800, 200, 2),
              (std::vector<int64_t>{1}));
    // No diarizer frames: everybody is speaker 0.
    EXPECT_EQ(Speakers::speakers({{"a", 0, std::nullopt}, {"b", 5, std::nullopt}}, {}, 0, 0, 2),
              (std::vector<int64_t>{0, 0}));
}


// Writes a fresh tone model set for the words one, two and three before each test.
class TranscribeLiteModelsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeTranscribeLiteToneModelSet(folder_, alphabet_); }

    // The load must throw a processing-failed ASRError whose text is the fixed prefix plus
    // message; a load that succeeds is recorded as a failure.
    void expectProcessingFailed(const std::string& message) {
        try {
            NemotronTranscribeLiteModels::load(folder_);
            ADD_FAILURE() << "loaded; expected " << message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.what(), "ASR processing failed: " + message);
        }
    }
    // Replaces a file in the set with count zero bytes, which gives a table the wrong size.
    void writeBytes(const std::string& relative, size_t count) {
        std::ofstream(folder_ / relative, std::ios::binary | std::ios::trunc) << std::string(count, '\0');
    }

    testing::TemporaryDirectory directory_;
    fs::path folder_ = directory_ / "lite";
    // Taken when the fixture is built, so a callback can tell whether it runs on another thread.
    std::thread::id mainThread_ = std::this_thread::get_id();
    testing::ToneAlphabet alphabet_ = testing::ToneAlphabet::ofWords({"one", "two", "three"});
};

TEST_F(TranscribeLiteModelsTest, LoaderChecks) {
    // The tone set has 23862 pieces, the same number used as the blank id; piece 1 is the marker
    // plus the alphabet's second word.
    const auto models = NemotronTranscribeLiteModels::load(folder_);
    EXPECT_EQ(models.vocabulary.size(), 23862u);
    EXPECT_EQ(models.vocabulary[1], marker + "two");
    EXPECT_EQ(models.melWindow.size(), 400u);
    EXPECT_EQ(models.melFilterbank.size(), 32896u);
    EXPECT_EQ(models.melWindow[200], models.melWindow[199]);

    // Each case below damages one part and checks the exact message, and SetUp then rebuilds the
    // set.
    fs::remove_all(folder_ / "coreml/lite_ctc_head_w48.mlmodelc");
    expectProcessingFailed("Nemotron 3.5 Transcribe Lite model not found: coreml/lite_ctc_head_w48.mlmodelc");
    SetUp();
    std::ofstream(folder_ / "assets/vocab.json", std::ios::trunc) << R"({"0": "a"})";
    expectProcessingFailed("Failed to parse vocab.json (expected a JSON array)");
    SetUp();
    // 1601 bytes is not a whole number of 4-byte floats.
    writeBytes("assets/mel_window.bin", 1601);
    expectProcessingFailed("mel_window.bin is not a float32 table");
    // 1596 bytes is 399 floats, one short of the 400-value window.
    writeBytes("assets/mel_window.bin", 1596);
    expectProcessingFailed("Unexpected mel table sizes: window 399, filterbank 32896");
    SetUp();
    // Rewrites the vocabulary with one extra piece, so only its size is wrong.
    auto vocabulary = NemotronTranscribeLiteModels::loadVocabulary(folder_ / "assets/vocab.json");
    vocabulary.push_back("<extra>");
    std::ofstream(folder_ / "assets/vocab.json", std::ios::trunc) << nlohmann::json(vocabulary).dump();
    expectProcessingFailed("Unexpected vocabulary size 23863, expected 23862");
    // loadFloats on its own accepts an empty file and returns no values; the size checks seen
    // above come from load.
    EXPECT_TRUE(NemotronTranscribeLiteModels::loadFloats(folder_ / "assets/mel_window.bin").size() == 400u);
    writeBytes("empty.bin", 0);
    EXPECT_TRUE(NemotronTranscribeLiteModels::loadFloats(folder_ / "empty.bin").empty());
}

TEST_F(TranscribeLiteModelsTest, AnEncoderPresentOnlyAsAPackageLoads) {
    // With the compiled encoder removed and only a package written, load still yields an encoder
    // whose input is x, and leaves no compiled bundle in the folder.
    fs::remove_all(folder_ / "coreml/lite_encoder_w48.mlmodelc");
    testing::writeTrivialPackage(folder_ / "coreml/lite_encoder_w48.mlpackage");
    const auto models = NemotronTranscribeLiteModels::load(folder_);
    EXPECT_TRUE(models.encoder->modelDescription().inputDescriptionsByName.contains("x"));
    EXPECT_FALSE(fs::exists(folder_ / "coreml/lite_encoder_w48.mlmodelc"));
}

TEST_F(TranscribeLiteModelsTest, TheManagerRefusesTablesOfOtherSizes) {
    auto models = NemotronTranscribeLiteModels::load(folder_);
    // The manager checks the table sizes again when it is constructed, so tables changed after
    // load are refused too; 32895 is one short.
    models.melFilterbank.pop_back();
    try {
        Manager manager(models);
        ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unexpected mel table sizes: window 400, filterbank 32895");
    }
}

TEST_F(TranscribeLiteModelsTest, ShortestAudio) {
    Manager manager(NemotronTranscribeLiteModels::load(folder_));
    try {
        // 319 samples are refused as invalid audio, while 320 is the least that gives an encoder
        // frame.
        manager.transcribe(std::vector<float>(319, 0.1f));
        ADD_FAILURE() << "319 samples accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    const std::vector<float> audio(320, 0.1f);
    const auto [states, frames] = manager.encode(audio);
    EXPECT_EQ(frames, 1);
    // One encoder frame of 1280 channels gives 1280 state values. The CTC head gives two ids for
    // that frame, both the blank 23862, so no words come out.
    EXPECT_EQ(states.size(), 1280u);
    EXPECT_EQ(manager.runCtcHead(states, frames), (std::vector<int32_t>{23862, 23862}));
    EXPECT_TRUE(manager.transcribe(audio).words.empty());
}

/// A model whose one output is the start of its input: the `sliceShape` corner of `input`, reshaped
/// to `outputShape` (and cast to int32 with `int32Output`).
void writeSliceModel(const fs::path& bundle, const std::string& input, const std::vector<int64_t>& inputShape,
                     const std::vector<int64_t>& sliceShape, const std::string& output,
                     const std::vector<int64_t>& outputShape, bool int32Output) {
    testing::MlBundleWriter writer(bundle);
    const auto text = [](const std::vector<int64_t>& shape) { return platform::ml::formatShape(shape); };
    const auto rank = std::to_string(sliceShape.size());
    // begin is all zeros and end is sliceShape, so part is the leading corner of the input.
    std::string s = "        tensor<fp32, " + text(sliceShape) + "> part = slice_by_index(begin = tensor<int32, [" + rank +
                    "]>(" + text(std::vector<int64_t>(sliceShape.size(), 0)) + "), end = tensor<int32, [" + rank +
                    "]>(" + text(sliceShape) + "), x = " + input + ")[name = string(\"part\")];\n";
    // The reshape needs outputShape to hold exactly as many values as sliceShape.
    s += "        tensor<fp32, " + text(outputShape) + "> shaped = reshape(shape = tensor<int32, [" +
         std::to_string(outputShape.size()) + "]>(" + text(outputShape) + "), x = part)[name = string(\"shaped\")];\n";
    s += "        tensor<" + std::string(int32Output ? "int32" : "fp32") + ", " + text(outputShape) + "> " + output +
         " = cast(dtype = string(\"" + (int32Output ? "int32" : "fp32") + "\"), x = shaped)[name = string(\"" + output +
         "\")];\n";
    // The program declares the input and an int32 enc_len of shape [1], and the metadata lists the
    // same two inputs and the one output.
    writer.write(testing::toneProgram("tensor<fp32, " + text(inputShape) + "> " + input + ", tensor<int32, [1]> enc_len", s,
                                      output));
    testing::writeMinimalMlMetadata(bundle, {{input, "Float32", inputShape}, {"enc_len", "Int32", {1}}},
                                    {{output, int32Output ? "Int32" : "Float32", outputShape}});
    testing::writeToneBundleMarker(bundle);
}

TEST_F(TranscribeLiteModelsTest, ModelOutputsTooSmallAreRefusedBeforeReading) {
    // An encoder of 128 channels.
    fs::remove_all(folder_ / "coreml/lite_encoder_w48.mlmodelc");
    // Its states are the first 600 frames of 128 channels of the mel input, so they have 1152
    // fewer channels than the manager needs.
    writeSliceModel(folder_ / "coreml/lite_encoder_w48.mlmodelc", "mel", {1, 128, 4800}, {1, 128, 600}, "states",
                    {1, 128, 600}, false);
    Manager narrow(NemotronTranscribeLiteModels::load(folder_));
    try {
        // For 16000 samples the message asks for 1280 channels and at least 13 frames.
        narrow.transcribe(std::vector<float>(16000, 0.1f));
        ADD_FAILURE() << "128 channels read";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Encoder states of shape [1, 128, 600] are too small: 1280 "
                                   "channels of at least 13 frames are needed");
    }
    // A CTC head of 300 steps per window, fed stitched states of two windows.
    SetUp();
    fs::remove_all(folder_ / "coreml/lite_ctc_head_w48.mlmodelc");
    // This head emits 300 ids per call, while 700 stitched frames need 1000 steps, so the head is
    // refused.
    writeSliceModel(folder_ / "coreml/lite_ctc_head_w48.mlmodelc", "states", {1, 1280, 600}, {1, 1, 300},
                    "token_ids", {1, 300}, true);
    Manager shortHead(NemotronTranscribeLiteModels::load(folder_));
    try {
        shortHead.runCtcHead(std::vector<float>(1280 * 700, 0.0f), 700);
        ADD_FAILURE() << "300 steps read";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: CTC head token_ids of shape [1, 300] are too small: 1000 steps "
                                   "are needed");
    }
    try {
        // 100 values cannot hold 1280 × 700 states, so they are refused.
        shortHead.runCtcHead(std::vector<float>(100, 0.0f), 700);
        ADD_FAILURE() << "short states read";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Encoder states of 100 values do not hold 1280 channels of 700 frames");
    }
}


TEST_F(TranscribeLiteModelsTest, SpeakersLabelWordsFromAConcurrentDiarization) {
    Manager manager(NemotronTranscribeLiteModels::load(folder_));
    // Ten tone words with 0.6 s gaps; half is the recording's midpoint in seconds.
    const auto recording =
        testing::synthesizeTones(alphabet_, "one two three one two three one two three one", {.wordGapSeconds = 0.6});
    const double half = recording.durationSeconds() / 2;
    std::atomic<bool> ranBeside{false};
    // Cuts the audio into 10 ms frames of 160 samples, each with 8 speaker columns, marking
    // speaker 2 before the midpoint and speaker 5 after it. It also records whether it ran off the
    // main thread.
    const Manager::Diarize diarize = [&](std::span<const float> audio, const platform::concurrency::CancellationToken&) {
        ranBeside = std::this_thread::get_id() != mainThread_;
        // Speaker 2 in the first half, speaker 5 in the second, in 10 ms frames.
        Manager::SpeakerDiarization diarization;
        diarization.frameCount = static_cast<int64_t>(audio.size()) / 160;
        diarization.probabilities.assign(static_cast<size_t>(diarization.frameCount * 8), 0.0f);
        for (int64_t f = 0; f < diarization.frameCount; ++f)
            diarization.probabilities[static_cast<size_t>(f * 8 + (static_cast<double>(f) * 0.01 < half ? 2 : 5))] = 0.9f;
        // This value is what the result reports as diarizerSeconds.
        diarization.seconds = 0.25;
        return diarization;
    };
    const auto result = manager.transcribeWithSpeakers(recording.samples, diarize);
    EXPECT_TRUE(ranBeside);
    ASSERT_EQ(result.words.size(), recording.events.size());
    for (size_t i = 0; i < result.words.size(); ++i)
        EXPECT_EQ(result.words[i].speaker, recording.events[i].startSeconds < half - 0.1 ? 2 : 5) << i;
    EXPECT_EQ(result.timings.diarizerSeconds, 0.25);
    // Consecutive words with the same speaker merge, so the two halves make two turns.
    const auto turns = result.turns();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].speaker, 2);
    EXPECT_EQ(turns[1].speaker, 5);
}

TEST_F(TranscribeLiteModelsTest, AFailedTranscriptionCancelsAndAwaitsTheDiarization) {
    Manager manager(NemotronTranscribeLiteModels::load(folder_));
    std::atomic<bool> cancelled{false}, finished{false};
    // Waits for cancellation, then waits another 20 ms before finishing, so finished is only true
    // if the manager waited for the callback to end.
    const Manager::Diarize waiting = [&](std::span<const float>, const platform::concurrency::CancellationToken& token) {
        while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
        throw platform::CancellationError();
        // This line is never reached, but it makes the lambda's deduced return type
        // SpeakerDiarization rather than void.
        return Manager::SpeakerDiarization{};
    };
    try {
        // 100 samples are below the 320-sample minimum, so transcription fails while the callback
        // is still waiting.
        manager.transcribeWithSpeakers(std::vector<float>(100, 0.1f), waiting);
        ADD_FAILURE() << "100 samples accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(finished);  // awaited before the error reached us

    // A diarization failure is thrown unchanged; there is no transcription without speakers.
    const Manager::Diarize broken = [](std::span<const float>, const platform::concurrency::CancellationToken&)
        -> Manager::SpeakerDiarization { throw std::runtime_error("diarizer broke"); };
    try {
        manager.transcribeWithSpeakers(std::vector<float>(16000, 0.1f), broken);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "diarizer broke");
    }
    // The caller's cancellation reaches the diarization.
    platform::concurrency::CancellationSource source;
    // Cancelled before the call, so the waiting callback throws CancellationError at once, and the
    // caller receives it.
    source.cancel();
    EXPECT_THROW(manager.transcribeWithSpeakers(std::vector<float>(16000, 0.1f), waiting, source.token()),
                 platform::CancellationError);
}

}  // namespace
}  // namespace tessaphone
