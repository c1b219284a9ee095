// Canary end to end: a tone model set served by the fake hub, downloaded, loaded and run by the
// interpreter window by window, so transcription, translation prompts, the seam merge and speech
// segments all come out of the real pipeline.

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Canary/CanaryManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/VAD/VadManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::ToneAlphabet;

// Runs the Canary pipeline end to end on tone models. The fixture publishes a tone model set under
// Repo::canary1bV2 on the fake hub, so CanaryManager::load and CanaryModels::download fetch it
// into CanaryModels::defaultDirectory(); other tests write sets straight into their own folders
// and load them there. Recordings are synthesised from sentences over this 20-word alphabet. A
// transcription is expected to equal its sentence, and an English→German run is expected to equal
// translated() of it, because each partner is the word with "e" appended.
const std::vector<std::string> words{"alpha", "bravo",  "charlie", "delta", "echo",   "foxtrot", "golf",
                                     "hotel", "india",  "juliet",  "kilo",  "lima",   "mike",    "november",
                                     "oscar", "papa",   "quebec",  "romeo", "sierra", "tango"};

/// The German-ish partner of each word.
std::vector<std::string> partners() {
    // One entry per word, in the order of `words`, so position i here goes with word i of the
    // alphabet; each is the word with "e" appended, behind testing::toneWordMarker.
    std::vector<std::string> result;
    for (const auto& word : words)
        result.push_back(std::string(testing::toneWordMarker) + word + "e");
    return result;
}

/// `count` words in an order without repeated pairs nearby (a fixed pseudo-random walk).
std::string sentence(size_t count, uint32_t seed = 7) {
    return testing::shuffledWords(words, count, seed, 16);
}

// Appends "e" to every space-separated piece, giving the text the German prompt should produce;
// for "alpha bravo", the first pass finds the space at 5 and adds "alphae", the next finds no
// space, so `end` is clamped to 11 and "bravoe" is added.
std::string translated(const std::string& text) {
    std::string result;
    size_t start = 0;
    // The `<=` lets the last piece, which has no space after it, be taken; an empty text still
    // makes one pass and yields "e".
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        result += (result.empty() ? "" : " ") + text.substr(start, end - start) + "e";
        start = end + 1;
    }
    return result;
}

/// The recording's words but those whose burst overlaps the samples [from, to).
std::string wordsOutside(const testing::ToneRecording& recording, size_t from, size_t to) {
    // Copies the whole recording so spokenWords sees the same fields, then keeps only events whose
    // burst ends at or before `from` or starts at or after `to`, with seconds turned into samples
    // at 16000 per second.
    auto kept = recording;
    kept.events.clear();
    for (const auto& event : recording.events)
        if (event.endSeconds * 16000 <= static_cast<double>(from) || event.startSeconds * 16000 >= static_cast<double>(to))
            kept.events.push_back(event);
    return testing::spokenWords(kept);
}

// Only the word gap is changed, to 0.25 s; every other field keeps the ToneTiming default, which
// lets 12 words fit within 240000 samples.
testing::ToneTiming denseTiming() {
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.25;
    return timing;
}

// alphabet_ is set when the fixture is built, before SetUp runs, so the publishing callback writes
// a model set for the same alphabet the tests synthesise with.
class CanaryEndToEndTest : public testing::ToneHubTest {
protected:
    void SetUp() override {
        ToneHubTest::SetUp();
        // The callback fills the staging folder; whatever it writes is what later downloads of
        // Repo::canary1bV2 receive.
        publishWritten(Repo::canary1bV2, [&](const fs::path& staging) {
            testing::writeCanaryToneModelSet(staging, alphabet_, {.partners = partners()});
        });
    }

    ToneAlphabet alphabet_ = ToneAlphabet::ofWords(words);
};

TEST_F(CanaryEndToEndTest, TranscribesOneWindowAndTranslatesWithAnotherPrompt) {
    // Loading int4 downloads only that precision's files: the int4 encoder must exist and the int8
    // one must not.
    const auto manager = CanaryManager::load(CanaryPrecision::int4, {}, context_);
    EXPECT_TRUE(logged("Loaded Canary (encoder/decoder: int4)"));
    const auto folder = CanaryModels::defaultDirectory();
    EXPECT_TRUE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "EncoderInt8.mlmodelc"));

    const auto text = sentence(12);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    // 240000 samples is 15 s at 16 kHz, so this recording is a single window and no seam merge is
    // involved.
    ASSERT_LT(recording.samples.size(), 240000u);
    EXPECT_EQ(manager->transcribe(recording.samples), text);

    // A second manager over the already downloaded folder, English in and German out, checks that
    // changing the prompt alone turns the same audio into partner words.
    CanaryManager german(CanaryModels::load(folder, CanaryPrecision::int4), CanaryLanguage::english,
                         CanaryLanguage::german, true);
    EXPECT_EQ(german.transcribe(recording.samples), translated(text));

    // Everything in place: no request to the hub.
    hub_.clearRequests();
    // With force false and every file present, download returns the folder at once and makes no
    // hub request.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false, {}, context_), folder);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(logged("Canary models already present at: " + folder.string()));
}

// Encoder and decoder outputs in float16 are read from storage as float16: the same text and the
// same translation as from float32 outputs.
TEST_F(CanaryEndToEndTest, Float16OutputsGiveTheSameText) {
    // The float16-output set is written into its own folder, away from the downloaded one, and
    // each precision in the loop loads from that same folder.
    const auto folder = directory_ / "float16";
    testing::writeCanaryToneModelSet(folder, alphabet_, {.partners = partners(), .float16Outputs = true});
    const auto text = sentence(12, 11);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    for (const auto precision : {CanaryPrecision::fp16, CanaryPrecision::int8}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        CanaryManager english(CanaryModels::load(folder, precision), CanaryLanguage::english, CanaryLanguage::english,
                              true);
        EXPECT_EQ(english.transcribe(recording.samples), text);
        CanaryManager german(CanaryModels::load(folder, precision), CanaryLanguage::english, CanaryLanguage::german,
                             true);
        EXPECT_EQ(german.transcribe(recording.samples), translated(text));
    }
}

TEST_F(CanaryEndToEndTest, LongAudioCrossesWindowSeamsOnceAndTranslationWarns) {
    const auto text = sentence(72);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    // Three windows: [0, 15), [12, 27), [24, end): two seams.
    ASSERT_GT(recording.durationSeconds(), 27.0);
    // 39 s is 24 s plus one 15 s window, so the third window reaches the end and there are exactly
    // three windows.
    ASSERT_LE(recording.durationSeconds(), 39.0);
    const auto manager = CanaryManager::load(CanaryPrecision::fp16, {}, context_);
    EXPECT_EQ(manager->transcribe(recording.samples), text);
    // The same-language manager chunks this long audio too but logs no translation warning; only a
    // translating manager does.
    EXPECT_FALSE(logged("Translating "));

    const auto german = CanaryManager::load(CanaryPrecision::fp16, CanaryLanguage::english, CanaryLanguage::german,
                                            true, {}, context_);
    EXPECT_EQ(german->transcribe(recording.samples), translated(text));
    EXPECT_TRUE(logged("Translating " + std::to_string(recording.samples.size()) +
                       " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation output. "
                       "Use transcribe(audio:vad:) to split at pauses."));

    // Exactly 15 s is one window and logs nothing; one sample more makes two windows and warns.
    const auto before = messages().size();
    // The first 240000 samples are exactly 15 s; an unchanged message count shows that nothing at
    // all was logged for them.
    const std::vector<float> window(recording.samples.begin(), recording.samples.begin() + 240000);
    EXPECT_FALSE(german->transcribe(window).empty());
    EXPECT_EQ(messages().size(), before);
    // One sample more goes past 15 s, so the audio takes two windows and the warning names the
    // exact sample count.
    const std::vector<float> longer(recording.samples.begin(), recording.samples.begin() + 240001);
    german->transcribe(longer);
    EXPECT_TRUE(logged("Translating 240001 samples (> 15 s)"));

    // A refused pair is reported after loading.
    try {
        // French to Spanish is refused while loading, so the catch must be reached; its detail
        // names the pair with the language codes joined by an arrow.
        CanaryManager::load(CanaryPrecision::fp16, CanaryLanguage::french, CanaryLanguage::spanish, true, {}, context_);
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(),
                  "canary-1b-v2 only supports translation to or from English; fr\u2192es is not a trained task");
    }
}

TEST_F(CanaryEndToEndTest, SpeechSegmentsInAnyOrderGiveTheJoinedText) {
    // Three phrases with pauses (pilot tones only); the segments cover each phrase's bursts.
    const std::vector<std::string> phrases{sentence(5, 1), sentence(6, 2), sentence(4, 3)};
    // A 1.5 s lead and tail around each phrase put a silent gap between phrases once they are
    // appended one after another.
    auto timing = denseTiming();
    timing.leadSeconds = timing.tailSeconds = 1.5;
    std::vector<float> audio;
    std::vector<VadSegment> segments;
    for (const auto& phrase : phrases) {
        const auto recording = testing::synthesizeTones(alphabet_, phrase, timing);
        // The offset is taken before this phrase is appended, so its segment times are measured
        // from the start of the joined audio; each segment runs from 0.3 s before the first burst
        // to 0.3 s after the last.
        const double offset = static_cast<double>(audio.size()) / 16000.0;
        segments.push_back({offset + recording.events.front().startSeconds - 0.3,
                            offset + recording.events.back().endSeconds + 0.3});
        audio.insert(audio.end(), recording.samples.begin(), recording.samples.end());
    }
    const auto manager = CanaryManager::load(CanaryPrecision::int8, {}, context_);
    // The expected text joins the phrases with single spaces in time order, whatever order the
    // segments come in.
    const auto expected = phrases[0] + " " + phrases[1] + " " + phrases[2];
    EXPECT_EQ(manager->transcribe(audio, segments), expected);

    // Reversed, nested (a segment inside another) and non-finite segments change nothing.
    auto reversed = segments;
    std::reverse(reversed.begin(), reversed.end());
    // This segment lies inside segment 1, from 0.5 s to 1.0 s after its start, so it must add no
    // words of its own.
    reversed.push_back({segments[1].startTime + 0.5, segments[1].startTime + 1.0});
    // A NaN start and, on the next line, an infinite end must be ignored rather than stretch a
    // segment over the whole audio.
    reversed.push_back({std::numeric_limits<double>::quiet_NaN(), 1.0});
    reversed.push_back({0.0, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(manager->transcribe(audio, reversed), expected);

    // No segment, or segments over silence only, give the empty text.
    EXPECT_EQ(manager->transcribe(audio, {}), "");
    // The last 1.2 s lies inside the last phrase's 1.5 s tail, so that segment holds no burst and
    // gives the empty text.
    const double end = static_cast<double>(audio.size()) / 16000.0;
    EXPECT_EQ(manager->transcribe(audio, {{end - 1.2, end}}), "");
}

// Each case writes a model set with one wrong output or declaration and builds the manager from an
// explicit prompt, the English transcription prompt; the error arrives only when transcribe runs
// the models, prefixed with "ASR processing failed: ".
TEST_F(CanaryEndToEndTest, ModelOutputsOfTheWrongSizeAreRefused) {
    const auto text = sentence(6);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    const std::string prefix = "ASR processing failed: ";
    // The counts in the messages are the products of the shapes: 1 × 1024 × 187 = 191488 and 1 ×
    // 47 × 1024 = 48128; 5000 is outside the accepted 1 to 4096.
    const struct {
        testing::CanaryToneModelSetOptions options;
        std::string message;
    } cases[] = {
        {{.encoderFrameShort = true},
         "Canary encoder output `encoder` has shape [1, 1024, 187] (191488 values); expected [1, 1024, at least 188]"},
        {{.decoderPositionShort = true},
         "Canary decoder output `decoder` has shape [1, 47, 1024] (48128 values); expected [1, 48, 1024]"},
        {{.decoderLength = 5000}, "Canary decoder declares `input_ids` of length 5000; expected 1 to 4096"},
    };
    int index = 0;
    for (const auto& designed : cases) {
        // `index++` gives every case its own folder (designed0, designed1, designed2), so no set
        // overwrites another.
        const auto folder = directory_ / ("designed" + std::to_string(index++));
        testing::writeCanaryToneModelSet(folder, alphabet_, designed.options);
        CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::fp16),
                              std::vector<int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                   CanaryConfig::promptEnTranscribePnc.end()));
        try {
            manager.transcribe(recording.samples);
            // Reached only if transcribe did not throw; the failure names the message that was
            // expected.
            ADD_FAILURE() << designed.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.what(), prefix + designed.message);
        }
    }

    // Without "encoder_length" every frame is valid; a decoder as long as the prompt yields nothing.
    const auto folder = directory_ / "lenient";
    // This set has no "encoder_length" output, yet the same words must still come out.
    testing::writeCanaryToneModelSet(folder, alphabet_, {.withoutEncoderLength = true});
    CanaryManager lenient(CanaryModels::load(folder, CanaryPrecision::fp16), CanaryLanguage::english,
                          CanaryLanguage::english, true);
    EXPECT_EQ(lenient.transcribe(recording.samples), text);
    const auto shortFolder = directory_ / "short";
    // With a decoder length of 10 there is no room after the prompt to generate, so the result is
    // the empty text rather than an error.
    testing::writeCanaryToneModelSet(shortFolder, alphabet_, {.decoderLength = 10});
    CanaryManager nothing(CanaryModels::load(shortFolder, CanaryPrecision::fp16), CanaryLanguage::english,
                          CanaryLanguage::english, true);
    EXPECT_EQ(nothing.transcribe(recording.samples), "");
}

TEST_F(CanaryEndToEndTest, ABurstOfCorruptSamplesCostsAtMostTheWordsUnderIt) {
    // 50 ms of samples that are not sound in the middle of the recording: made finite and brought
    // into range where the audio enters, so the window around them is transcribed as before.
    const auto manager = CanaryManager::load(CanaryPrecision::int4, {}, context_);
    // The burst at the midpoint is 800 samples, which is 50 ms at 16 kHz; `outside` is the text
    // that drops every word whose burst touches those samples.
    const auto text = sentence(12);
    const auto recording = testing::synthesizeTones(alphabet_, text, denseTiming());
    const size_t at = recording.samples.size() / 2;
    const auto outside = wordsOutside(recording, at, at + 800);
    const double end = static_cast<double>(recording.samples.size()) / 16000.0;
    // NaN, both infinities, ±1e30 and the largest float each have to be handled where the audio
    // enters.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(bad);
        auto samples = recording.samples;
        std::fill_n(samples.begin() + static_cast<long>(at), 800, bad);
        // Both entry points are checked: whole-audio transcription and segmented transcription
        // with one segment covering all the samples.
        for (const auto& result : {manager->transcribe(samples), manager->transcribe(samples, {{0.0, end}})}) {
            EXPECT_FALSE(result.empty());
            // Either nothing was lost or only the words under the burst were, and the result is
            // never empty.
            EXPECT_TRUE(result == text || result == outside) << result;
        }
    }
}

TEST_F(CanaryEndToEndTest, PromptsWithIdsOutsideTheVocabularyAreRefused) {
    // The download returns the folder, which each prompt below is checked against.
    const auto folder = CanaryModels::download(CanaryPrecision::int4, false, {}, context_);
    // Negative ids, very large ids, 16384 (one past a 16384-token vocabulary) and an empty prompt
    // are each refused when the manager is constructed.
    const std::vector<std::vector<int32_t>> prompts{{-1, -2, -3}, {2147483647, 1000000}, {16053, 7, 16384}, {}};
    for (const auto& prompt : prompts) {
        SCOPED_TRACE(::testing::PrintToString(prompt));
        EXPECT_THROW(CanaryManager(CanaryModels::load(folder, CanaryPrecision::int4), prompt), ASRError);
    }
    try {
        // The message names the first bad id and its index: -2 at position 1, behind the valid
        // 16053.
        CanaryManager(CanaryModels::load(folder, CanaryPrecision::int4), std::vector<int32_t>{16053, -2, 13});
        ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: canary-1b-v2 decoder prompt token -2 (at 1) is outside "
                                   "the vocabulary of 16384 tokens");
    }
    // The last id of the vocabulary is a valid prompt token.
    EXPECT_NO_THROW(CanaryManager(CanaryModels::load(folder, CanaryPrecision::int4), std::vector<int32_t>{0, 16383}));
}

TEST_F(CanaryEndToEndTest, PrecisionsFetchTheirOwnFilesAndMissingModelsAreNamed) {
    // After an int4 download only int4's files are present, so modelsExist is false for int8.
    CanaryModels::download(CanaryPrecision::int4, false, {}, context_);
    const auto folder = CanaryModels::defaultDirectory();
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    hub_.clearRequests();
    CanaryModels::download(CanaryPrecision::int8, false, {}, context_);
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    // Requests for files after the int4 download show that int8 fetched files of its own and did
    // not count int4's as enough.
    EXPECT_FALSE(fileRequests().empty());

    // Forced: the folder goes and comes back.
    hub_.clearRequests();
    // A forced download removes the folder before fetching, so int4's encoder, which int8 does not
    // fetch, is gone afterwards.
    CanaryModels::download(CanaryPrecision::int8, true, {}, context_);
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(folder / "EncoderInt4.mlmodelc"));

    // An encoder present only as a package is compiled when loaded.
    testing::writeCanaryToneModelSet(folder, alphabet_);
    // The compiled fp16 encoder is deleted and only a package is left, so loading has to compile
    // it.
    fs::remove_all(folder / "Encoder.mlmodelc");
    testing::writeTrivialPackage(folder / "Encoder.mlpackage");
    EXPECT_TRUE(CanaryModels::load(folder, CanaryPrecision::fp16).encoder);

    // With Projection's compiled model removed, loading int8 fails with an error detail that names
    // the missing model.
    fs::remove_all(folder / "Projection.mlmodelc");
    const auto loadMissing = [&] { CanaryModels::load(folder, CanaryPrecision::int8); };
    EXPECT_EQ(testing::failureDetailOf<ASRError>(loadMissing, &ASRError::detail),
              "Canary model not found: Projection");
}

TEST_F(CanaryEndToEndTest, VoiceActivityCutsSpeechPieces) {
    // Loud bursts, so that the tone detector (2√2 × RMS per 256 ms chunk) hears them as speech.
    const std::vector<std::string> phrases{sentence(5, 4), sentence(7, 5)};
    // Amplitude 0.45 makes the bursts loud enough for the tone detector, and 1.5 s of silence
    // around each phrase separates the two speech regions.
    auto timing = denseTiming();
    timing.burstAmplitude = 0.45f;
    timing.leadSeconds = timing.tailSeconds = 1.5;
    std::vector<float> audio;
    for (const auto& phrase : phrases) {
        const auto recording = testing::synthesizeTones(alphabet_, phrase, timing);
        audio.insert(audio.end(), recording.samples.begin(), recording.samples.end());
    }
    testing::writeVadToneModel(directory_ / "vad.mlmodelc");
    // The VAD model is a tone model written into the test folder and loaded with the default
    // configuration; the threshold is 0.3.
    VadManager vad(VadConfig{.defaultThreshold = 0.3f},
                   platform::ml::MLModel::load(directory_ / "vad.mlmodelc",
                                               MLModelConfigurationUtils::defaultConfiguration()));
    const auto segments = vad.segmentSpeech(std::span<const float>(audio), CanaryConfig::vadSegmentation(0.6));
    // Requiring exactly two segments here ensures that the transcription checks below test Canary,
    // not segmentation.
    ASSERT_EQ(segments.size(), 2u);
    const auto manager = CanaryManager::load(CanaryPrecision::int4, {}, context_);
    EXPECT_EQ(manager->transcribe(audio, vad, CanaryConfig::vadSegmentation(0.6)), phrases[0] + " " + phrases[1]);

    // The same audio is written as a 16 kHz float32 WAV file, one channel, so the file path must
    // give the same joined text.
    const auto file = directory_ / "speech.wav";
    testing::writeAudioFile(file, platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::float32, 16000, {audio});
    EXPECT_EQ(manager->transcribe(file, vad, CanaryConfig::vadSegmentation(0.6)), phrases[0] + " " + phrases[1]);
}

}  // namespace
}  // namespace tessaphone
