/*
 * Tests the small session end to end on a counting pack built in a temporary directory.
 * CounterPack writes the pack, merges any arch.json edits, then loads a fresh engine, voice
 * snapshot and started session on each session() call. Each test enqueues texts, then calls
 * finish() or cancel(), and drain() reads every frame and keeps the first exception alongside
 * them. The tests check frame numbering, fade-in scaling, the custom normaliser, and refusals for
 * a full cache or NaN audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallSession.hpp"

namespace tessaphone {
namespace {

using testing::SmallPackCounterModels;
using Frame = RuvediDevSmallSession::AudioFrame;

/// A counting pack (its EOS logit is the cache position, so end of speech comes at the minimum of
/// two frames) with the given arch.json edits.
class CounterPack {
public:
    // The pack is written with default settings first, then arch.json is parsed, merged with the
    // edits (top-level keys in the edits replace those already there) and written back over the
    // file.
    explicit CounterPack(const nlohmann::json& archEdits = nlohmann::json::object()) {
        SmallPackCounterModels::writePack(directory_.path(), {});
        auto arch = nlohmann::json::parse(SmallPackCounterModels::archJson({}));
        arch.update(archEdits);
        platform::sys::writeFileAtomically(directory_ / "arch.json", arch.dump());
    }
    // Replaces or adds one file in the pack. session() loads the models and constants anew on each
    // call, so this must run before session() to take effect.
    void write(const std::string& name, const std::string& bytes) const {
        platform::sys::writeFileAtomically(directory_ / name, bytes);
    }
    // Each call builds its own engine from the files on disk, on the CPU with fused fp16 Mimi, and
    // starts the session before returning it, so callers only enqueue, finish or cancel.
    std::shared_ptr<RuvediDevSmallSession> session(std::function<std::string(const std::string&)> normalizer = {},
                                                   std::optional<float> voicePosition = std::nullopt) const {
        auto engine = std::make_shared<RuvediDevSmallEngine>(
            RuvediDevSmallModels::load(directory_.path(), platform::ml::MLComputeUnits::cpuOnly,
                                       RuvediDevSmallMimiPrecision::fp16Fused),
            RuvediDevSmallConstants::load(directory_.path()));
        auto snapshot = engine->fp16Snapshot(engine->constants().loadVoice("alba"));
        // Overriding the snapshot position makes the voice appear to fill that much of the cache
        // without writing any cache data.
        if (voicePosition) snapshot.position = *voicePosition;
        auto session = std::make_shared<RuvediDevSmallSession>(
            RuvediDevSmallSession::Setup{engine, snapshot, 0.0f, 7, std::move(normalizer)});
        session->start();
        return session;
    }

private:
    testing::TemporaryDirectory directory_;
};

// Holds the frames received before the stream ended, and the exception that ended it, which is
// null when the stream ended normally.
struct Drained {
    std::vector<Frame> frames;
    std::exception_ptr error;
};

// Calls next() until it returns an empty optional. A throw stops the loop but keeps the frames
// already pushed, so tests can check both what was spoken and how the stream ended.
Drained drain(RuvediDevSmallSession& session) {
    Drained result;
    auto frames = session.frames();
    try {
        while (auto frame = frames.next()) result.frames.push_back(std::move(*frame));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// Only exceptions derived from std::exception are caught. gtest builds a streamed assertion
// message only when the assertion fails, so in ASSERT_FALSE(result.error) this never receives a
// null pointer.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The whitespace-only text produces no utterance, so the two "hello" texts are numbered utterance
// 0 and 1. Each gives seven frames of 1920 samples in a single chunk.
TEST(RuvediDevSmallSessionTest, UtterancesChunksAndTails) {
    CounterPack pack;
    auto session = pack.session();
    session->enqueue("hello");
    session->enqueue("   \n");
    session->enqueue("hello");
    session->finish();
    const auto result = drain(*session);
    ASSERT_FALSE(result.error) << messageOf(result.error);
    // EOS at step 2; a short text keeps 3 + 2 frames after it: steps 0..6.
    std::vector<std::pair<int64_t, int64_t>> numbering;
    for (const auto& frame : result.frames) {
        numbering.emplace_back(*frame.utteranceIndex, frame.frameIndex);
        EXPECT_EQ(frame.chunkIndex, 0);
        EXPECT_EQ(frame.chunkCount, 1);
        EXPECT_EQ(frame.samples.size(), 1920u);
    }
    std::vector<std::pair<int64_t, int64_t>> expected;
    // Expected pairs run (0,0)…(0,6) then (1,0)…(1,6); the blank enqueue takes no index between
    // them.
    for (int64_t u = 0; u < 2; ++u) {
        for (int64_t step = 0; step < 7; ++step) expected.emplace_back(u, step);
    }
    EXPECT_EQ(numbering, expected);
}

// Runs the same text on a plain pack and on one with a 20 ms fade-in, then compares the two
// outputs sample by sample.
TEST(RuvediDevSmallSessionTest, FadeInScalesOnlyTheFirstSamplesOfAChunk) {
    CounterPack plain;
    CounterPack faded({{"fade_in", true}, {"fade_in_ms", 20}});
    std::vector<std::vector<Frame>> runs;
    for (const auto* pack : {&plain, &faded}) {
        auto session = pack->session();
        session->enqueue("hello");
        session->finish();
        runs.push_back(drain(*session).frames);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // The checks match a linear ramp over the first 480 samples: zero at sample 0, half scale at
    // sample 240, and unchanged from sample 480 on.
    const auto& first = runs[1][0].samples;
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_FLOAT_EQ(first[240], runs[0][0].samples[240] * 0.5f);
    for (std::size_t i = 480; i < first.size(); ++i) ASSERT_EQ(first[i], runs[0][0].samples[i]) << i;
    // Every frame after the first is identical, so the fade touches only the start of the chunk.
    for (std::size_t f = 1; f < runs[0].size(); ++f) EXPECT_EQ(runs[1][f].samples, runs[0][f].samples);
}

TEST(RuvediDevSmallSessionTest, NormaliserReplacesTheDefaultCleanup) {
    CounterPack pack;
    std::vector<std::string> seen;
    // The normaliser records what it receives and always returns "hello", so synthesis runs on its
    // output instead of the raw text.
    auto session = pack.session([&seen](const std::string& text) {
        seen.push_back(text);
        return std::string("hello");
    });
    session->enqueue("a \u2014 b");
    session->finish();
    EXPECT_FALSE(drain(*session).error);
    // It is called exactly once, with the raw text, em dash included, so no default cleanup runs
    // before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"a \u2014 b"}));
}

TEST(RuvediDevSmallSessionTest, Failures) {
    {
        // No room after the voice: the chunk limit refuses the first text.
        CounterPack pack;
        // Position 511 leaves one position of the 512-position cache used in the state engine
        // tests, so the first text is refused before any frame is made.
        auto session = pack.session({}, 511.0f);
        session->enqueue("hello");
        session->enqueue("hello");
        session->finish();
        const auto result = drain(*session);
        EXPECT_TRUE(result.frames.empty());
        ASSERT_TRUE(result.error);
    }
    {
        // A NaN in the audio ends the stream instead of reaching the WAV writer as silence.
        CounterPack pack;
        // A BOS embedding of 32 NaNs poisons the first generated frame. The error names chunk 0,
        // frame 0, and no frame reaches the caller.
        const std::vector<float> bos(32, std::numeric_limits<float>::quiet_NaN());
        pack.write("constants_bin/bos_emb.bin", testing::float32Bytes(bos));
        auto session = pack.session();
        session->enqueue("hello");
        session->finish();
        const auto result = drain(*session);
        EXPECT_TRUE(result.frames.empty());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(messageOf(result.error), "Processing failed: RuvediDEV small: chunk 0 frame 0 audio is not finite");
    }
    {
        CounterPack pack;
        auto session = pack.session();
        session->enqueue("hello");
        // Cancelling without finish still lets drain return; the only check is that no error is
        // raised.
        session->cancel();
        const auto result = drain(*session);
        EXPECT_FALSE(result.error);
    }
}

}  // namespace
}  // namespace tessaphone
