// The long-window CTC recognizer end to end: the tone model set served by the fake hub, downloaded
// into an empty models root, loaded and run by the interpreter over several 48 s encoder windows.

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// Publishes the tone model set for the Lite recognizer on the fake hub, built from the current
// alphabet.
class TranscribeLiteTest : public testing::ToneHubTest {
protected:
    // Options are passed on to the tone set writer, and the alphabet in use when this is called is
    // the one published, so a test that changes the alphabet must do so before calling this.
    void serve(const testing::TranscribeLiteToneModelSetOptions& options = {}) {
        publishWritten(Repo::nemotron35TranscribeLite, [&](const fs::path& staging) {
            testing::writeTranscribeLiteToneModelSet(staging, alphabet_, options);
        });
    }

    std::vector<std::string> words_{"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                    "and", "then",  "runs",  "far", "away",  "into", "deep", "woods"};
    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(words_);
};

TEST_F(TranscribeLiteTest, DownloadsIntoAnEmptyCacheAndTranscribesAHundredSecondsIntoTimedWords) {
    serve();
    const auto manager = NemotronTranscribeLiteManager::load(platform::ml::MLComputeUnits::cpuOnly, {}, context_);
    // The load must report the vocabulary size of the published tone set.
    EXPECT_TRUE(logged("Loaded Nemotron 3.5 Transcribe Lite (vocab 23862)"));
    const auto folder = NemotronTranscribeLiteModels::defaultDirectory();
    EXPECT_TRUE(fs::exists(folder / "coreml/lite_encoder_w48.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "assets/mel_filterbank.bin"));
    // The files land in the repository folder itself, not in a folder of the same name below it.
    EXPECT_FALSE(fs::exists(folder / folderName(Repo::nemotron35TranscribeLite)));
    // No "First load failed" message means the load worked on the first try, straight after the
    // download.
    EXPECT_FALSE(logged("First load failed"));

    const auto sentence = testing::shuffledWords(words_, 120, 11);
    const auto recording = testing::synthesizeTones(alphabet_, sentence, {.wordGapSeconds = 0.6});
    // Longer than 96 s, two 48 s encoder windows, so the recognizer must use a third window.
    ASSERT_GT(recording.durationSeconds(), 96.0);  // three encoder windows
    manager->warmup();
    const auto result = manager->transcribe(recording.samples);
    EXPECT_EQ(result.text(), sentence);
    ASSERT_EQ(result.words.size(), recording.events.size());
    for (size_t i = 0; i < result.words.size(); ++i) {
        // Word start times must fall within 0.12 s of the tone onsets, including in the later
        // windows.
        EXPECT_NEAR(result.words[i].start, recording.events[i].startSeconds, 0.12) << i;
        EXPECT_FALSE(result.words[i].speaker);
    }
    EXPECT_DOUBLE_EQ(result.durationSeconds, static_cast<double>(recording.samples.size()) / 16000.0);
    // Without diarization no diarizer time is recorded, and every word above has no speaker.
    EXPECT_FALSE(result.timings.diarizerSeconds);
    EXPECT_GT(result.rtfx(), 0.0);
    const auto turns = result.turns();
    // With no speakers all the words form a single turn.
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].text(), sentence);
}

TEST_F(TranscribeLiteTest, HalfPrecisionStatesGiveTheSameWords) {
    // Two local sets differ only in whether their states are written in half precision.
    const auto full = directory_ / "fp32";
    const auto half = directory_ / "fp16";
    testing::writeTranscribeLiteToneModelSet(full, alphabet_);
    testing::writeTranscribeLiteToneModelSet(half, alphabet_, {.float16States = true});
    NemotronTranscribeLiteManager fullManager(NemotronTranscribeLiteModels::load(full));
    NemotronTranscribeLiteManager halfManager(NemotronTranscribeLiteModels::load(half));
    const auto recording = testing::synthesizeTones(alphabet_, testing::shuffledWords(words_, 70, 3), {.wordGapSeconds = 0.6});
    const auto [fullStates, fullFrames] = fullManager.encode(recording.samples);
    const auto [halfStates, halfFrames] = halfManager.encode(recording.samples);
    ASSERT_EQ(fullFrames, halfFrames);
    // States match element by element within 2e-3, so half precision changes values only slightly.
    for (size_t i = 0; i < fullStates.size(); ++i) ASSERT_NEAR(fullStates[i], halfStates[i], 2e-3) << i;
    EXPECT_EQ(fullManager.transcribe(recording.samples).words, halfManager.transcribe(recording.samples).words);
}


/// Words in bands well above the speaker tones (those below 2.1 kHz are taken by filler pieces that
/// are never spoken), so words and speakers do not hear each other.
std::vector<std::string> piecesAboveSpeakers(const std::vector<std::string>& words) {
    // Builds a throwaway alphabet of the largest size only to read the frequency of each band.
    std::vector<std::string> names;
    for (size_t i = 0; i < ToneAlphabet::maximumSize(); ++i) names.push_back("f" + std::to_string(i));
    const auto plan = ToneAlphabet::ofWords(names);
    std::vector<std::string> pieces;
    size_t next = 0;
    // Stops once every word has a band; each band below 2.1 kHz gets a filler piece named after
    // its index, so each word lands in a band above it.
    for (size_t i = 0; i < plan.size() && next < words.size(); ++i) {
        if (plan.frequency(i) < 2100.0) {
            pieces.push_back(std::string(testing::toneWordMarker) + "zz" + std::to_string(i));
        } else {
            pieces.push_back(std::string(testing::toneWordMarker) + words[next++]);
        }
    }
    // Throws if there are too few bands above 2.1 kHz for all the words.
    if (next < words.size()) throw std::invalid_argument("not enough bands above the speakers");
    return pieces;
}

TEST_F(TranscribeLiteTest, TwoSpeakersLabelEveryWordAndFormTurns) {
    // The alphabet is replaced before serve, so the published model knows these pieces.
    alphabet_ = ToneAlphabet(piecesAboveSpeakers(words_));
    serve();
    const auto published = directory_ / "nemotron3";
    testing::writeNemotron3ToneRepository(published);
    // Also serves the diarization repository, which transcribeWithSpeakers needs.
    hub_.addFolder(remotePath(Repo::nemotron3Diarization), published);
    const auto manager = NemotronTranscribeLiteManager::load(platform::ml::MLComputeUnits::cpuOnly, {}, context_);

    // Speaker 0 says the first half of the sentence, speaker 1 the second, each with a burst of
    // their tone from just before their first word to just after their last.
    const auto sentence = testing::shuffledWords(words_, 120, 17);
    const auto speech = testing::synthesizeTones(alphabet_, sentence, {.wordGapSeconds = 0.6});
    ASSERT_GT(speech.durationSeconds(), 96.0);
    const size_t half = speech.events.size() / 2;
    // The boundary is the midpoint of the gap between the last word of the first half and the
    // first word of the second.
    const double boundary = (speech.events[half - 1].endSeconds + speech.events[half].startSeconds) / 2;
    const std::vector<testing::SpeakerBurst> turns{
        {0, speech.events.front().startSeconds - 0.2, boundary - 0.05},
        {1, boundary + 0.05, speech.events.back().endSeconds + 0.2}};
    const auto voices = testing::synthesizeEendBursts(turns, speech.durationSeconds());
    std::vector<float> audio(speech.samples);
    // The speaker bursts are added onto the speech, sample by sample, over the length both share.
    for (size_t i = 0; i < audio.size() && i < voices.size(); ++i) audio[i] += voices[i];

    const auto result = manager->transcribeWithSpeakers(audio, platform::ml::MLComputeUnits::cpuOnly, context_);
    EXPECT_EQ(result.text(), sentence);
    ASSERT_EQ(result.words.size(), speech.events.size());
    // Every word in the first half must be labelled speaker 0, every word in the second half
    // speaker 1.
    for (size_t i = 0; i < result.words.size(); ++i) EXPECT_EQ(result.words[i].speaker, i < half ? 0 : 1) << i;
    ASSERT_TRUE(result.timings.diarizerSeconds);
    EXPECT_GT(*result.timings.diarizerSeconds, 0.0);
    EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds + result.timings.ctcSeconds);
    const auto grouped = result.turns();
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].speaker, 0);
    EXPECT_EQ(grouped[0].words.size(), half);
    EXPECT_EQ(grouped[1].speaker, 1);
    // The second turn starts at the first word of the second half, within 0.12 s.
    EXPECT_NEAR(grouped[1].start, speech.events[half].startSeconds, 0.12);
}

}  // namespace
}  // namespace tessaphone
