// Pocket streaming synthesis and sessions, end to end on the designed packs from the fake hub: the
// audio reads back as the text's words, voices shift it, the phase runs on without seams, and the
// seam rules between the stream, sessions and the stateful path hold.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

using Language = RuvediDevLanguage;
using Placement = RuvediDevModelPlacement;
using Synth = RuvediDevSynthesizer;
using Frame = Synth::AudioFrame;
using testing::PocketToneSet;
using Words = std::vector<std::string>;

/// Three sentences of 6 or 7 tokens: a limit of 8 tokens puts each in a chunk of its own.
const std::string kSentences = "we speak slowly today hello. the quick brown fox jumps. good morning this is a test.";

// SetUp adds the tone set as the RuvediDEV repository on the fake hub, so stores download their
// packs from it into the test directory.
class RuvediDevStreamingTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFolder(remotePath(Repo::ruvediDev), PocketToneSet::sharedRepository());
    }

    // Keeps one loaded store per placement, indexed by the enum value, and loads it from the hub
    // on first use. Later calls in the same test reuse it, so placements can be compared without
    // reloading.
    RuvediDevModelStore& store(Placement placement) {
        auto& slot = stores_[static_cast<int>(placement)];
        if (!slot) {
            slot = std::make_unique<RuvediDevModelStore>(Language::english, directory_.path(),
                                                         RuvediDevPrecision::fp16, placement);
            slot->loadIfNeeded(context_);
        }
        return *slot;
    }

    /// Every frame of a stream, and the error it ended with (empty when it ended normally).
    static std::vector<Frame> drain(Synth::FrameStream frames, std::string* error = nullptr) {
        std::vector<Frame> result;
        try {
            while (auto frame = frames.next()) result.push_back(std::move(*frame));
        } catch (const std::exception& failure) {
            // With no error pointer a failure is recorded as a test failure. In both cases the
            // frames received before the failure are returned.
            if (error != nullptr) *error = failure.what();
            else ADD_FAILURE() << failure.what();
        }
        return result;
    }
    // Joins every frame's samples in order into one buffer, which the word and pitch readers work
    // on.
    static std::vector<float> samples(const std::vector<Frame>& frames) {
        std::vector<float> all;
        for (const auto& frame : frames) all.insert(all.end(), frame.samples.begin(), frame.samples.end());
        return all;
    }
    std::vector<Frame> stream(Placement placement, const std::string& text, const std::string& voice,
                              std::optional<uint64_t> seed = 7, float temperature = 0.7F, int64_t maxTokens = 512) {
        // Synthesis finds its store through the context binding, which lasts until this function
        // returns, so the stream is drained inside that scope.
        auto& pocket = store(placement);
        Synth::Context::Binding binding(&pocket);
        return drain(Synth::synthesizeStreaming(text, voice, temperature, seed, maxTokens, Language::english));
    }

    // Indexed by static_cast<int>(placement), so every placement used must cast into 0..2.
    std::unique_ptr<RuvediDevModelStore> stores_[3];
};

TEST_F(RuvediDevStreamingTest, StreamsReadBackTheirWordsWithTheVoicesShift) {
    // Runs the same checks on the key-value GPU path and on the stateful path.
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        SCOPED_TRACE(std::string(rawValue(placement)));
        const auto alba = stream(placement, "hello world. the quick fox.", "alba");
        EXPECT_EQ(PocketToneSet::readWords(samples(alba), 0), (Words{"Hello", "world", ".", "the", "quick", "fox", "."}));
        // Seven tokens of three frames, the end detected at step 21 and two more frames.
        ASSERT_EQ(alba.size(), 24u);
        for (std::size_t i = 0; i < alba.size(); ++i) {
            EXPECT_EQ(alba[i].frameIndex, static_cast<int64_t>(i));
            EXPECT_EQ(alba[i].chunkCount, 1);
        }
        // Only the stateful path numbers its frames with an utterance index.
        EXPECT_EQ(alba.front().utteranceIndex.has_value(), placement == Placement::aneState);

        const auto marius = stream(placement, "hello world. the quick fox.", "marius");
        // The marius voice reads as the same words when the reader is shifted by 50, and each
        // voiced frame's pitch sits exactly 50 above alba's.
        EXPECT_EQ(PocketToneSet::readWords(samples(marius), 50), PocketToneSet::readWords(samples(alba), 0));
        const auto albaPitches = PocketToneSet::framePitches(samples(alba));
        const auto mariusPitches = PocketToneSet::framePitches(samples(marius));
        ASSERT_EQ(albaPitches.size(), mariusPitches.size());
        for (std::size_t i = 0; i < albaPitches.size(); ++i) {
            // Frames with pitch 0 are skipped, since the shift applies only where a tone sounds.
            if (albaPitches[i] != 0) {
                EXPECT_EQ(mariusPitches[i], albaPitches[i] + 50) << i;
            }
        }
    }
}

TEST_F(RuvediDevStreamingTest, AShortTextSpeaksItsPaddingAndALongerTail) {
    // Eight leading spaces (eight tokens) and "Hello world." (three): the end is detected at step 33
    // and a short text keeps five frames from there.
    const auto frames = stream(Placement::gpu, "hello world", "alba");
    // 33 steps up to the detected end plus the five frames kept after it give 38 frames.
    EXPECT_EQ(frames.size(), 38u);
    const auto pieces = PocketToneSet::readPieces(samples(frames), 0);
    // Eleven pieces: eight for the leading spaces, then "Hello", "world" and the full stop.
    ASSERT_EQ(pieces.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.begin() + 8), std::vector<std::string>(8, "\u2581"));
    EXPECT_EQ(PocketToneSet::readWords(samples(frames), 0), (Words{"Hello", "world", "."}));
}

TEST_F(RuvediDevStreamingTest, ChunksRunOnWithoutSeams) {
    // A small chunk limit puts each sentence in a chunk of its own.
    const auto frames = stream(Placement::gpu, kSentences, "alba", 3, 0.7F, 8);
    std::vector<int64_t> chunks;
    for (const auto& frame : frames) {
        // Records the chunk index only when it changes, so the list shows chunk order without
        // repeats.
        if (chunks.empty() || chunks.back() != frame.chunkIndex) chunks.push_back(frame.chunkIndex);
        EXPECT_EQ(frame.chunkCount, 3);
        // frameIndex restarts at 0 in each chunk, and at each restart the chunk index is one more
        // than the frame before it.
        if (frame.frameIndex == 0) {
            EXPECT_TRUE(&frame == &frames.front() || (&frame - 1)->chunkIndex + 1 == frame.chunkIndex);
        }
    }
    EXPECT_EQ(chunks, (std::vector<int64_t>{0, 1, 2}));
    const auto audio = samples(frames);
    EXPECT_EQ(PocketToneSet::readWords(audio, 0),
              (Words{"We", "speak", "slowly", "today", "hello", ".", "The", "quick", "brown", "fox", "jumps", ".",
                     "Good", "morning", "this", "is", "a", "test", "."}));
    // The phase runs on across frames and chunks: no step between samples exceeds what the highest
    // tone makes within a frame.
    float largest = 0;
    for (std::size_t i = 1; i < audio.size(); ++i) largest = std::max(largest, std::abs(audio[i] - audio[i - 1]));
    const float highest = PocketToneSet::toneFrequency(static_cast<int64_t>(PocketToneSet::pieces().size()) - 1);
    // A sine of amplitude 0.5 at frequency f moves at most 0.5 × 2πf / 24000 between samples at 24
    // kHz, with 1e-3 of slack. A phase that restarted at a frame or chunk seam would jump further.
    EXPECT_LT(largest, 0.5F * 2.0F * static_cast<float>(M_PI) * highest / 24000.0F + 1e-3F);
}

TEST_F(RuvediDevStreamingTest, SeamRules) {
    const std::vector<std::string> sentences = {"we speak slowly today hello.", "the quick brown fox jumps."};
    std::string whole;
    // Joins the sentences with single spaces, so the streamed text is exactly what the session
    // receives piece by piece.
    for (const auto& sentence : sentences) whole += (whole.empty() ? "" : " ") + sentence;
    auto& gpu = store(Placement::gpu);
    // Seed 11 and an 8-token limit put each sentence in its own chunk, matching the
    // one-utterance-per-sentence session below.
    const auto streamed = samples(stream(Placement::gpu, whole, "alba", 11, 0.7F, 8));

    // A session fed the sentences one by one speaks the same samples.
    {
        Synth::Context::Binding binding(&gpu);
        const auto voice = gpu.voiceData("alba", context_);
        // The session uses the same voice, temperature and seed as the stream above, so its noise
        // draws line up and the samples must be equal.
        auto session = Synth::makeSession(*voice, 0.7F, 11, Language::english);
        for (const auto& sentence : sentences) session->enqueue(sentence);
        session->finish();
        const auto frames = drain(session->frames());
        EXPECT_EQ(samples(frames), streamed);
        std::vector<int64_t> utterances;
        for (const auto& frame : frames) {
            // Records each change of utterance index: one per enqueued sentence.
            if (utterances.empty() || utterances.back() != *frame.utteranceIndex) utterances.push_back(*frame.utteranceIndex);
        }
        EXPECT_EQ(utterances, (std::vector<int64_t>{0, 1}));
    }
    // At temperature 0 the key-value path and the stateful path give the same samples.
    EXPECT_EQ(samples(stream(Placement::gpu, sentences[1], "marius", 1, 0.0F)),
              samples(stream(Placement::aneState, sentences[1], "marius", 2, 0.0F)));
}

TEST_F(RuvediDevStreamingTest, SessionsSkipBlankTextsAndCancel) {
    auto& gpu = store(Placement::gpu);
    Synth::Context::Binding binding(&gpu);
    const auto voice = gpu.voiceData("alba", context_);
    auto session = Synth::makeSession(*voice, 0.7F, 5, Language::english);
    // A voice of voiceRows rows starts the cache at that position, leaving 512 − rows − 1 tokens
    // per chunk.
    EXPECT_EQ(session->voiceCachePosition(), PocketToneSet::voiceRows);
    EXPECT_EQ(session->maxTokensPerChunk(), 512 - PocketToneSet::voiceRows - 1);
    // The blank text is skipped, so "good morning." takes utterance 0. The text enqueued after
    // finish is dropped, so the audio still ends on the full stop of "good morning.".
    session->enqueue(" \n ");
    session->enqueue("good morning.");
    session->finish();
    session->enqueue("dropped after finish.");
    const auto frames = drain(session->frames());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(*frames.front().utteranceIndex, 0);
    EXPECT_EQ(PocketToneSet::readWords(samples(frames), 0).back(), ".");

    // Cancelling the consumer's stream stops the session; the stream ends without error.
    auto busy = Synth::makeSession(*voice, 0.7F, 5, Language::english);
    busy->enqueue("the quick brown fox jumps over the lazy dog.");
    auto stream = busy->frames();
    // One frame is read before cancelling, so the stop happens mid-utterance. The enqueue after
    // cancel is ignored, and the next read returns nothing instead of throwing.
    ASSERT_TRUE(stream.next().has_value());
    stream.cancel();
    busy->cancel();
    busy->enqueue("ignored.");
    EXPECT_FALSE(stream.next().has_value());

    // An empty session ends at finish without a frame.
    auto idle = Synth::makeSession(*voice, 0.7F, 5, Language::english);
    // A session finished with nothing enqueued ends its stream without a frame.
    idle->finish();
    EXPECT_TRUE(drain(idle->frames()).empty());
}

TEST_F(RuvediDevStreamingTest, RefusesBadInputsBeforeAnyFrame) {
    RuvediDevVoiceData shortPrompt;
    // A prompt length of 3 needs 3 × 1024 = 3072 floats; 2048 are given.
    shortPrompt.promptLength = 3;
    shortPrompt.audioPrompt.assign(2 * 1024, 0.0F);
    EXPECT_THROW(Synth::synthesizeStreaming("hello.", shortPrompt, 0.7F, 1, 512, Language::english), RuvediDEVError);
    auto& gpu = store(Placement::gpu);
    Synth::Context::Binding binding(&gpu);
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        // The inner binding takes the place of the outer one for its scope, so each placement's
        // store is the one used.
        Synth::Context::Binding inner(&store(placement));
        try {
            Synth::makeSession(shortPrompt, 0.7F, 1, Language::english);
            ADD_FAILURE() << "a short prompt was taken";
        } catch (const RuvediDEVError& error) {
            EXPECT_EQ(std::string(error.what()), "Processing failed: voice prompt has 2048 floats, expected 3072");
        }
        // A negative temperature is refused when the stream is built, on both placements.
        EXPECT_THROW(Synth::synthesizeStreaming("hello.", "alba", -1.0F, 1, 512, Language::english), RuvediDEVError);
    }
}

TEST_F(RuvediDevStreamingTest, BuildersCheckTheStoreInOrder) {
    RuvediDevVoiceData empty;
    auto message = [&](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const RuvediDEVError& error) {
            return error.what();
        }
        return "no error";
    };
    // With no store bound, the missing context is reported before anything else is checked.
    EXPECT_EQ(message([&] { Synth::makeSession(empty, 0.7F, 1, Language::english); }),
              "Processing failed: RuvediDevSynthesizer requires a model store context.");
    // This store is never loaded, so both builders fail on its missing constants.
    RuvediDevModelStore unloaded(Language::english, directory_.path());
    {
        Synth::Context::Binding binding(&unloaded);
        EXPECT_EQ(message([&] { Synth::makeSession(empty, 0.7F, 1, Language::english); }),
                  "Model RuvediDEV constants not loaded not found");
        EXPECT_EQ(message([&] { Synth::makeStateSession(empty, 0.7F, 1, Language::english, 512); }),
                  "Model RuvediDEV constants not loaded not found");
    }
    // The binding ends with its scope.
    EXPECT_EQ(Synth::Context::modelStore(), nullptr);
    // A voice without rows starts at position 0 with a limit of 511 tokens; the stateful placement
    // hands over to a state session whose limit comes from 512.
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        Synth::Context::Binding binding(&store(placement));
        auto session = Synth::makeSession(empty, 0.7F, 1, Language::english);
        EXPECT_EQ(session->isStateful(), placement == Placement::aneState);
        EXPECT_EQ(session->voiceCachePosition(), 0);
        EXPECT_EQ(session->maxTokensPerChunk(), 511);
        session->cancel();
    }
    EXPECT_TRUE(logged("Session voice prefill at position 0"));
}

TEST_F(RuvediDevStreamingTest, AConsumerThatStopsEndsTheStreamWithoutError) {
    auto& gpu = store(Placement::gpu);
    Synth::Context::Binding binding(&gpu);
    // Three sentences give more than one frame of work, so cancelling after the first frame stops
    // a stream that is still running.
    auto frames = Synth::synthesizeStreaming(kSentences, "alba", 0.7F, 1, 512, Language::english);
    ASSERT_TRUE(frames.next().has_value());
    frames.cancel();
    EXPECT_FALSE(frames.next().has_value());
}

TEST_F(RuvediDevStreamingTest, ExhaustionEndsTheChunkAfterItsFrames) {
    auto& gpu = store(Placement::gpu);
    const auto constants = gpu.constants();
    const auto voice = gpu.voiceData("alba", context_);
    // Voice (4) and 448 text rows fill the cache to 452: 60 frames of room, no end of speech in them.
    const std::vector<std::vector<float>> rows(448, std::vector<float>(constants->textEmbedTable.begin() + 6 * 1024,
                                                                       constants->textEmbedTable.begin() + 7 * 1024));
    auto state = Synth::prefillKVCache(*voice, rows, constants->bosBeforeVoice, *gpu.condStep(), gpu.condStepLayerKeys(),
                                       gpu.condPrefill().get(), gpu.condPrefillStepLayerKeys(), true);
    Synth::FrameLoopModels models{gpu.flowlmStep(), gpu.flowDecoder(), gpu.mimiDecoder(), gpu.flowLMStepLayerKeys(),
                                  gpu.mimiDecoderKeys(), Synth::createBosEmbedding(constants->bosEmbedding),
                                  constants->bosEmbedding, 0.7F};
    SeededRNG rng(1);
    auto mimi = Synth::loadMimiInitialState(gpu.repoDir(), models.mimiKeys);
    int64_t emitted = 0;
    std::string words;
    // 80 words to speak, more than 60 positions can finish.
    for (int i = 0; i < 80; ++i) words += "word ";
    try {
        // The frame callback only counts. All 60 frames are delivered before the exhaustion error
        // is thrown.
        Synth::runKVFrameLoop(state, words, 1, models, rng, mimi, {}, [&](std::vector<float>, int64_t) { ++emitted; },
                              {});
        ADD_FAILURE() << "no error";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(error.payload(),
                  "RuvediDEV generation exhausted the KV cache before completing the text: conditioning ended at "
                  "position 452, capacity 512");
    }
    EXPECT_EQ(emitted, 60);
}

}  // namespace
}  // namespace tessaphone
