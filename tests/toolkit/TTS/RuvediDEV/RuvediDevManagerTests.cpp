// The Pocket manager end to end on the designed packs from the fake hub: the initialisation gate,
// one-shot synthesis and files, voice cloning through the designed encoders, and voice files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevVoiceCloner.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevManager.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using Language = RuvediDevLanguage;
using Synth = RuvediDevSynthesizer;
using testing::PocketToneSet;
using Words = std::vector<std::string>;

// Builds a sine of the given frequency at amplitude 0.4, sampled at 24000 Hz. So 24000 samples
// last one second and 48000 last two; the tests feed it to voice cloning as reference audio.
std::vector<float> tone(float frequency, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.4F * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 24000.0));
    }
    return samples;
}

// Each test gets a fake hub serving the shared designed repository under the RuvediDEV remote
// path, and managers whose files live in the fixture's temporary directory.
class RuvediDevManagerTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFolder(remotePath(Repo::ruvediDev), PocketToneSet::sharedRepository());
    }

    /// Publishes the designed encoder at `path` of the repository.
    void publishEncoder(const std::string& path) {
        // The encoder bundle is first written under a local encoders folder. Then each of its
        // regular files is served at the same relative path inside the repository; directories are
        // skipped.
        const auto local = directory_.path() / "encoders" / path;
        PocketToneSet::writeEncoder(local);
        for (const auto& entry : fs::recursive_directory_iterator(local)) {
            if (!entry.is_regular_file()) continue;
            // generic_string keeps forward slashes in the remote path whatever the local separator
            // is.
            hub_.addFile(remotePath(Repo::ruvediDev), path + "/" + fs::relative(entry.path(), local).generic_string(),
                         read(entry.path()));
        }
    }
    std::unique_ptr<RuvediDevManager> manager(Language language = Language::english) {
        // Every manager here is built for the voice alba, which speaks when no voice is named
        // until setDefaultVoice changes it.
        return std::make_unique<RuvediDevManager>("alba", language, directory_.path());
    }
};

TEST_F(RuvediDevManagerTest, GateOneShotAndFiles) {
    auto pocket = manager();
    // Before initialize, synthesis is refused with this not-initialized message and isAvailable
    // stays false; initialize then fetches the pack through context_.
    EXPECT_EQ(testing::failureOf([&] { pocket->synthesize("hello."); }),
              "Model RuvediDEV model not initialized not found");
    EXPECT_FALSE(pocket->isAvailable());
    pocket->initialize(context_);
    EXPECT_TRUE(pocket->isAvailable());
    EXPECT_TRUE(logged("RuvediDevManager initialized"));

    // One-shot samples are the stream's frames joined.
    {
        // The binding points the static synthesizer calls at this manager's model store; the
        // braces end it before the file checks run.
        Synth::Context::Binding binding(&pocket->modelStore());
        const std::string text = "the quick brown fox jumps.";
        // The same text, voice and settings go through the one-shot and streaming paths, and the
        // one-shot samples must be exactly the streamed frames concatenated.
        const auto result = Synth::synthesize(text, "marius", 0.7F, 9, false, 512, Language::english);
        auto frames = Synth::synthesizeStreaming(text, "marius", 0.7F, 9, 512, Language::english);
        std::vector<float> joined;
        int64_t count = 0;
        while (auto frame = frames.next()) {
            joined.insert(joined.end(), frame->samples.begin(), frame->samples.end());
            ++count;
        }
        EXPECT_EQ(result.samples, joined);
        EXPECT_EQ(result.frameCount, count);
        // Each frame carries 1920 samples, 80 ms at 24 kHz, so the sample count is the frame count
        // times 1920.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(count) * 1920);
        EXPECT_FALSE(result.eosStep.has_value());
        // readWords decodes the tones back into words given the voice's pitch shift; marius speaks
        // 50 above the base tones, while alba reads at 0.
        EXPECT_EQ(PocketToneSet::readWords(result.samples, 50), (Words{"The", "quick", "brown", "fox", "jumps", "."}));
        // 16-bit WAV of the samples, 44-byte header.
        EXPECT_EQ(result.audio.size(), 44 + 2 * result.samples.size());
    }

    // A file is replaced only by a finished synthesis.
    const auto file = directory_.path() / "speech.wav";
    // The file is seeded with old content so a failed synthesis can be told apart from a written
    // one.
    write(file, "old");
    // With -1.0 as the last argument the synthesis throws, and the file still reads old, so the
    // file is replaced only after synthesis succeeds.
    EXPECT_NE(
        testing::failureOf([&] { pocket->synthesizeToFile("hello world.", file, std::nullopt, -1.0F); }),
        "no error");
    EXPECT_EQ(read(file), "old");
    // A successful call replaces the file with a WAV, which starts with the RIFF tag; the log
    // names only the file name.
    pocket->synthesizeToFile("we speak slowly today hello.", file);
    EXPECT_EQ(read(file).substr(0, 4), "RIFF");
    EXPECT_TRUE(logged("Saved synthesized audio to: speech.wav"));

    // cleanup drops the loaded models, so isAvailable turns false and sessions are refused with
    // the same message as before initialize.
    pocket->cleanup();
    EXPECT_FALSE(pocket->isAvailable());
    EXPECT_EQ(testing::failureOf([&] { pocket->makeSession(); }),
              "Model RuvediDEV model not initialized not found");
    // Re-initializing after cleanup makes no file requests, because the pack is still on disk from
    // the first initialize.
    hub_.clearRequests();
    pocket->initialize(context_);
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(RuvediDevManagerTest, TheDefaultVoiceSpeaksUnlessAVoiceIsNamed) {
    auto pocket = manager();
    pocket->initialize(context_);
    const std::string text = "the quick brown fox jumps.";
    const Words words{"The", "quick", "brown", "fox", "jumps", "."};
    // With no voice named, the constructor's voice alba speaks, read at shift 0.
    EXPECT_EQ(PocketToneSet::readWords(pocket->synthesizeDetailed(text, std::nullopt, 0.7F, false).samples, 0), words);
    // After setDefaultVoice the same call speaks with marius: the words read at shift 50 and no
    // longer at 0.
    pocket->setDefaultVoice("marius");
    const auto marius = pocket->synthesizeDetailed(text, std::nullopt, 0.7F, false).samples;
    EXPECT_EQ(PocketToneSet::readWords(marius, 50), words);
    EXPECT_NE(PocketToneSet::readWords(marius, 0), words);
    // A named voice wins over the default.
    EXPECT_EQ(PocketToneSet::readWords(pocket->synthesizeDetailed(text, "alba", 0.7F, false).samples, 0), words);
}

TEST_F(RuvediDevManagerTest, ClonesAVoiceThatSpeaksWithItsShift) {
    // The encoder is published at the repository root, the place of the shared Mimi encoder.
    publishEncoder("mimi_encoderv2.mlmodelc");
    auto pocket = manager();
    // Cloning has no gate.
    const auto voice = pocket->cloneVoice(tone(400.0F, 48000), context_);
    EXPECT_TRUE(logged("Loading Mimi encoder for voice cloning..."));
    ASSERT_EQ(voice.promptLength, 25);
    ASSERT_EQ(voice.audioPrompt.size(), 25u * 1024);
    // Every row begins 50, 2, the values the designed encoder writes, so the clone speaks with the
    // 50 shift read below.
    for (int64_t row = 0; row < voice.promptLength; ++row) {
        EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(row * 1024)], 50.0F) << row;
        EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(row * 1024 + 1)], 2.0F) << row;
    }
    // initialize is needed only for synthesis; the clone made before it is used unchanged.
    pocket->initialize(context_);
    const auto frames = [&] {
        std::vector<float> all;
        // synthesizeStreaming takes the cloned voice data directly instead of a voice name.
        auto stream = pocket->synthesizeStreaming("the quick brown fox jumps.", voice);
        while (auto frame = stream.next()) all.insert(all.end(), frame->samples.begin(), frame->samples.end());
        return all;
    }();
    EXPECT_EQ(PocketToneSet::readWords(frames, 50), (Words{"The", "quick", "brown", "fox", "jumps", "."}));

    // A saved clone loads back bit for bit; what could not load is not saved.
    const auto file = directory_.path() / "voice.bin";
    // The saved file holds only the prompt, so the loaded clone has the same floats and 25 rows
    // but no cache snapshot.
    pocket->saveClonedVoice(voice, file);
    const auto loaded = pocket->loadClonedVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 25);
    EXPECT_FALSE(loaded.cacheSnapshot.has_value());
    // 0 floats, 1500 floats (not a multiple of 1024) and 126 rows (one over the 125 maximum) are
    // each refused on save. The load afterwards shows the earlier file was left intact.
    for (const std::size_t values : {std::size_t{0}, std::size_t{1500}, std::size_t{126 * 1024}}) {
        RuvediDevVoiceData bad;
        bad.audioPrompt.assign(values, 1.0F);
        EXPECT_THROW(pocket->saveClonedVoice(bad, file), RuvediDEVError) << values;
    }
    EXPECT_EQ(pocket->loadClonedVoice(file).audioPrompt, voice.audioPrompt);

    // Durations: 23999 samples are too short (shown as 1.0 s); 24000 give 13 frames.
    EXPECT_EQ(testing::failureOf([&] { pocket->cloneVoice(tone(400.0F, 23999)); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    // Row counts match one row per 1920 samples rounded up, capped at 125: 48000 / 1920 = 25,
    // 24000 / 1920 = 12.5 gives 13, and 300000 / 1920 = 156.25 is capped to 125. The 23999 samples
    // above are 0.99996 s, printed as 1.0s yet under the 24000-sample minimum. No context is
    // passed, because the encoder is already loaded.
    EXPECT_EQ(pocket->cloneVoice(tone(300.0F, 24000)).promptLength, 13);
    EXPECT_EQ(pocket->cloneVoice(tone(500.0F, 300000)).promptLength, 125);
}

TEST_F(RuvediDevManagerTest, SharedEncoderWithProjectionAndPackLocalEncoder) {
    // Besides the shared encoder, the German pack gets an identity speaker projection, so the
    // projected rows keep the encoder's 50, 2 values.
    publishEncoder("mimi_encoderv2.mlmodelc");
    hub_.addFile(remotePath(Repo::ruvediDev), "v2.1/german_24l/constants_bin/speaker_proj_weight.bin",
                 PocketToneSet::identityProjection());
    auto german = manager(Language::german24L);
    german->initialize(context_);
    // Right after initialize, cloning is not reported available; it becomes available once the
    // first cloneVoice has fetched the shared encoder.
    EXPECT_FALSE(german->isVoiceCloningAvailable());
    const auto shared = german->cloneVoice(tone(400.0F, 24000), context_);
    EXPECT_FALSE(german->modelStore().mimiEncoderIsPackLocal());
    EXPECT_TRUE(german->isVoiceCloningAvailable());
    // One second of audio gives 13 rows, as in the duration checks above.
    ASSERT_EQ(shared.audioPrompt.size(), 13u * 1024);
    EXPECT_EQ(shared.audioPrompt[0], 50.0F);
    EXPECT_EQ(shared.audioPrompt[1], 2.0F);

    // A second manager for the same pack finds an encoder inside the pack folder and reports it as
    // pack-local. Its prompt equals the shared encoder's for the same audio.
    publishEncoder("v2.1/german_24l/mimi_encoderv3.mlmodelc");
    auto local = manager(Language::german24L);
    local->initialize(context_);
    const auto packLocal = local->cloneVoice(tone(400.0F, 24000), context_);
    EXPECT_TRUE(local->modelStore().mimiEncoderIsPackLocal());
    EXPECT_TRUE(logged("Loading pack-local Mimi encoder (german_24l)..."));
    EXPECT_EQ(packLocal.audioPrompt, shared.audioPrompt);
}

TEST(RuvediDevVoiceClonerTests, EncoderOutputsOfTheWrongShapeAreRefused) {
    testing::TemporaryDirectory directory;
    namespace Cloner = RuvediDevVoiceCloner;
    // Zero-filled projection with two 1024 x 32 matrices, the only sizes accepted.
    const RuvediDevVoiceCloner::SpeakerProjection zeros{
        std::vector<float>(1024 * 32, 0.0F), std::vector<float>(1024 * 32, 0.0F)};
    // Each case names the encoder output shape, whether a projection is passed, and the expected
    // failure.
    struct Case {
        std::vector<int64_t> shape;
        bool projected;
        std::string message;  ///< empty: clones
    };
    // Rank 2 and rank 4 outputs are refused. A rank 3 output of width 1920 is refused under a
    // projection, which needs width 1024, but clones without one.
    const std::vector<Case> cases = {
        {{125, 1920}, false, "Processing failed: Encoder conditioning has rank 2, expected 3"},
        {{1, 1, 125, 1920}, true, "Processing failed: Encoder conditioning has rank 4, expected 3"},
        {{1, 125, 1920}, true,
         "Processing failed: Speaker projection needs 1024-wide conditioning and two 1024 x 32 matrices, got width "
         "1920"},
        {{1, 125, 1920}, false, ""},
    };
    const auto samples = tone(400.0F, 48000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto bundle = directory.path() / ("encoder" + std::to_string(i) + ".mlmodelc");
        // The reshaping encoder turns the input samples into an output of the case's shape. So
        // without a projection the prompt rows are the samples themselves: 48000 / 1920 = 25 rows,
        // and element 1920 + 7 equals sample 1920 + 7.
        testing::PocketToneModels::writeReshapingEncoder(bundle, c.shape);
        const auto encoder = platform::ml::MLModel::load(bundle);
        const std::optional<Cloner::SpeakerProjection> projection =
            c.projected ? std::optional(zeros) : std::nullopt;
        if (c.message.empty()) {
            const auto voice = Cloner::cloneVoice(samples, *encoder, projection);
            EXPECT_EQ(voice.promptLength, 25) << i;
            EXPECT_EQ(voice.audioPrompt.size(), 25u * 1920) << i;
            EXPECT_EQ(voice.audioPrompt[1920 + 7], samples[1920 + 7]) << i;
            continue;
        }
        EXPECT_EQ(testing::failureOf([&] { Cloner::cloneVoice(samples, *encoder, projection); }), c.message)
            << i;
    }
    // Under a projection, matrices other than 1024 x 32 are refused too, even with 1024-wide rows.
    const auto bundle = directory.path() / "encoder_designed.mlmodelc";
    PocketToneSet::writeEncoder(bundle);
    const auto encoder = platform::ml::MLModel::load(bundle);
    // Matrices of 31 or 33 columns of 1024 are refused even with 1024-wide conditioning. A wrong
    // targetProj reports the width message, while a wrong encoderRecoverPinv need only raise some
    // error.
    for (const std::size_t values : {std::size_t{1024 * 31}, std::size_t{1024 * 33}}) {
        auto bad = zeros;
        bad.targetProj.resize(values);
        EXPECT_EQ(
            testing::failureOf([&] { Cloner::cloneVoice(samples, *encoder, bad); }),
            "Processing failed: Speaker projection needs 1024-wide conditioning and two 1024 x 32 matrices, "
            "got width 1024")
            << values;
        bad = zeros;
        bad.encoderRecoverPinv.resize(values);
        EXPECT_NE(testing::failureOf([&] { Cloner::cloneVoice(samples, *encoder, bad); }), "no error")
            << values;
    }
    // The same zeros at the correct sizes clone the usual 25 rows.
    EXPECT_EQ(Cloner::cloneVoice(samples, *encoder, zeros).promptLength, 25);
}

TEST(RuvediDevVoiceFileTests, SizesAndLayout) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / "voice.bin";
    // Each case gives a file size in bytes, the expected error, and the frame count when it loads.
    struct Case {
        std::size_t bytes;
        std::string error;  ///< empty: loads
        int64_t frames;
    };
    // 4096 bytes are 1024 floats, one frame, and 4098 also give one frame, as the two extra bytes
    // make no float. 4100 bytes are 1025 floats, not a multiple of 1024, and 0 is refused with the
    // same divisibility message. 512000 bytes are 125 frames, while 516096 are 126, one over the
    // maximum.
    const Case cases[] = {
        {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)", 0},
        {4096, "", 1},
        {4098, "", 1},
        {4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)", 0},
        {512000, "", 125},
        {516096, "Processing failed: Voice file too large: 126 frames (max 125)", 0},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file with that many zero bytes.
        platform::sys::writeFileAtomically(file, std::string(c.bytes, '\0'));
        if (c.error.empty()) {
            const auto voice = RuvediDevVoiceCloner::loadVoice(file);
            EXPECT_EQ(voice.promptLength, c.frames) << c.bytes;
            EXPECT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames) * 1024) << c.bytes;
        } else {
            EXPECT_EQ(testing::failureOf([&] { RuvediDevVoiceCloner::loadVoice(file); }), c.error) << c.bytes;
        }
    }
    // Loading a missing audio file fails with the load-failure prefix; rfind at position 0 checks
    // only that the message starts with it.
    EXPECT_EQ(testing::failureOf([&] {
                  RuvediDevVoiceCloner::loadAudio(directory.path() / "missing.wav");
              }).rfind("Processing failed: Failed to load audio file: ", 0),
              0u);
}

}  // namespace
}  // namespace tessaphone
