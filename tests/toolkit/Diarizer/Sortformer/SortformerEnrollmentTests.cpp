// Speaker enrollment and whole-recording processing of the streaming Sortformer diarizer, on the tone
// model run by the interpreter.

#include <atomic>
#include <gtest/gtest.h>
#include <tuple>

#include "platform/log/LogSink.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/toolkit/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaphone {
namespace {

using sortformer_test::ToneBundles;
using testing::SortformerToneBurst;

// Checks three things about SortformerDiarizer: enrolling a voice before streaming names a speaker
// slot without advancing processed frames, enrollment can fail or overwrite a name, and
// processComplete runs a whole recording. Each fixture test gets a diarizer initialised on the
// streaming tone bundle, with a recording log sink installed so exact log lines can be asserted.
// The conversation table gives speaker index, start and end seconds for five bursts. Speaker 2
// talks twice. Every diarization here is expected to score a DER of 0 against this table.
const std::vector<SortformerToneBurst> conversation = {
    {0, 0.96, 2.40}, {1, 2.88, 4.32}, {2, 4.80, 6.40}, {3, 6.88, 8.00}, {2, 8.48, 9.60}};

class SortformerEnrollmentTest : public ::testing::Test {
protected:
    // Runs before each test. It wraps the streaming tone bundle with the same fastV2 config that
    // diarizer_ was built with.
    void SetUp() override {
        diarizer_.initialize(SortformerModels(
            SortformerConfig::fastV2(), sortformer_test::loadBundle(ToneBundles::shared().streaming()), 0));
    }
    // Returns true when any captured message contains fragment as a substring. This lets tests
    // match the fixed start of a line whose tail varies, such as the fifo= value.
    bool logged(const std::string& fragment) const {
        for (const auto& entry : sink_.entries())
            if (entry.message.find(fragment) != std::string::npos) return true;
        return false;
    }
    // Gives one speaker's burst filling the whole clip at the synthesiser's default rate. 2.0 s
    // gives the 32000 samples named in the enrollment log, so the default rate is 16 kHz.
    static std::vector<float> voice(size_t speaker, double seconds) {
        return testing::synthesizeSortformerBursts({{speaker, 0.0, seconds}}, seconds);
    }

    // Declared before scoped_ so it exists when scoped_ is built from it, and so it is destroyed
    // only after scoped_, since members are destroyed in reverse order.
    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scoped_{sink_};
    SortformerDiarizer diarizer_{SortformerConfig::fastV2()};
};

TEST_F(SortformerEnrollmentTest, EnrollingAVoiceNamesItsSlotForTheSessionThatFollows) {
    const auto speaker = diarizer_.enrollSpeaker(voice(2, 2.0), std::nullopt, "Alice", false);
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->index(), 2);
    EXPECT_EQ(speaker->name(), "Alice");
    // The fifo length after 'fifo=' is not fixed by the test, so only the prefix is matched.
    EXPECT_TRUE(logged("Enrolled speaker named 'Alice' with 32000 samples (2.0s), spkcache=0, fifo="));
    // Enrollment primes the streaming state but counts no processed frames and adds no segments,
    // only the named slot.
    EXPECT_EQ(diarizer_.numFramesProcessed(), 0);
    const auto timeline = diarizer_.timeline();
    EXPECT_FALSE(timeline->hasSegments());
    ASSERT_EQ(timeline->speakers().size(), 1u);
    EXPECT_EQ(timeline->speakers().at(2)->name(), "Alice");
    // The streaming state keeps the voice.
    EXPECT_GT(diarizer_.state().fifoLength, 0);

    // A second enrollment at 48 kHz keeps the first name.
    const auto bob = testing::synthesizeSortformerBursts({{0, 0.0, 2.0}}, 2.0, 48000);
    // Speaker 0's voice goes to slot 0. The timeline fetched above is the same object, and it now
    // holds two named slots.
    ASSERT_NE(diarizer_.enrollSpeaker(bob, 48000.0, "Bob", false), nullptr);
    EXPECT_EQ(timeline->speakers().size(), 2u);

    const auto audio = testing::synthesizeSortformerBursts(conversation, 11.0);
    diarizer_.process(audio, std::nullopt);
    // Finalising makes the trailing frames final, so both of speaker 2's bursts, at 4.80 s and
    // 8.48 s, appear as finalized segments.
    diarizer_.finalizeSession();
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);
    const auto alice = timeline->speakers().at(2);
    EXPECT_EQ(alice->name(), "Alice");
    ASSERT_EQ(alice->finalizedSegments().size(), 2u);
    EXPECT_NEAR(alice->finalizedSegments()[0].startTime(), 4.80, 1e-4);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Bob");
}

TEST_F(SortformerEnrollmentTest, EnrollmentsThatNameNobody) {
    // Empty audio: a warning, nothing else.
    EXPECT_EQ(diarizer_.enrollSpeaker({}, std::nullopt, std::nullopt, false), nullptr);
    // Without a name the log says '(no name)' where a quoted name would go.
    EXPECT_TRUE(logged("Failed to enroll speaker (no name) because no speech detected"));

    // Shorter than one chunk and its right context.
    EXPECT_EQ(diarizer_.enrollSpeaker(voice(1, 1.0), std::nullopt, "Short", false), nullptr);
    EXPECT_TRUE(
        logged("Failed to enroll speaker named 'Short': not enough audio was provided. Please provide at "
               "least 1.04 seconds of speech."));

    // Silence: no speaker, but the summary line.
    const std::vector<float> silence(32000, 0.0f);
    EXPECT_EQ(diarizer_.enrollSpeaker(silence, std::nullopt, "Quiet", false), nullptr);
    EXPECT_TRUE(logged("Failed to enroll speaker named 'Quiet' because no speech detected"));
    // Silence passes the length check, so the summary line is logged alongside the failure, yet no
    // slot is created.
    EXPECT_TRUE(logged("Enrolled speaker named 'Quiet' with 32000 samples (2.0s)"));
    EXPECT_TRUE(diarizer_.timeline()->speakers().empty());
}

TEST_F(SortformerEnrollmentTest, ANamedSlotIsOverwrittenOnlyWhenAsked) {
    ASSERT_NE(diarizer_.enrollSpeaker(voice(1, 2.0), std::nullopt, "First", false), nullptr);
    // The same voice lands in slot 1 again, which already carries 'First'. With the last argument
    // false, the enrollment is refused and nullptr comes back.
    EXPECT_EQ(diarizer_.enrollSpeaker(voice(1, 2.0), std::nullopt, "Second", false), nullptr);
    EXPECT_TRUE(logged(
        "Failed to enroll speaker named 'Second': diarizer matched existing speaker 'First' at index 1 "
        "and overwritingAssignedSpeakerName=false"));
    EXPECT_EQ(diarizer_.timeline()->speakers().at(1)->name(), "First");

    // With overwriting allowed, the slot is renamed in place rather than added, so the timeline
    // still has one speaker.
    const auto replaced = diarizer_.enrollSpeaker(voice(1, 2.0), std::nullopt, "Second", true);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->name(), "Second");
    EXPECT_TRUE(
        logged("Newly-enrolled speaker named 'Second' will overwrite the old one named First at index 1"));
    EXPECT_EQ(diarizer_.timeline()->speakers().size(), 1u);
}

TEST_F(SortformerEnrollmentTest, WholeRecordingOfTenSecondsRunsNineteenChunks) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, 10.0);
    // Holds one tuple of (samples done, total samples, chunks) per progress callback.
    std::vector<std::tuple<int64_t, int64_t, int64_t>> progress;
    const auto timeline = diarizer_.processComplete(
        audio, std::nullopt, std::nullopt, true,
        [&](int64_t done, int64_t total, int64_t chunks) { progress.emplace_back(done, total, chunks); });
    // The returned pointer is the same timeline the diarizer holds.
    EXPECT_EQ(timeline, diarizer_.timeline());
    ASSERT_EQ(progress.size(), 19u);
    // 10 s at 16 kHz is 160000 samples. 145920 = 19 × 7680, so the reported count stays below the
    // total after the last chunk.
    EXPECT_EQ(progress.back(), std::make_tuple(int64_t{145920}, int64_t{160000}, int64_t{19}));
    // Each of the 19 chunks contributes 6 frames (114), and finalising adds the 7 trailing frames
    // seen as tentative below: 114 + 7 = 121.
    EXPECT_EQ(diarizer_.numFramesProcessed(), 19 * 6 + 7);
    EXPECT_EQ(timeline->numFinalizedFrames(), 121);
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);

    // Not finalised: the last chunk's seven frames stay tentative.
    diarizer_.processComplete(audio, std::nullopt, false, false, {});
    EXPECT_EQ(timeline->numFinalizedFrames(), 114);
    EXPECT_EQ(timeline->numTentativeFrames(), 7);
}

TEST_F(SortformerEnrollmentTest, WholeRecordingKeepsEnrolledSpeakersOnlyBeforeStreaming) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, 11.0);
    ASSERT_NE(diarizer_.enrollSpeaker(voice(3, 2.0), std::nullopt, "Dana", false), nullptr);
    // Dana was enrolled before any streaming, so with std::nullopt the whole-recording run keeps
    // the name on slot 3.
    auto timeline = diarizer_.processComplete(audio, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(timeline->speakers().at(3)->name(), "Dana");
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);

    // After streaming, absent means "start afresh": the name goes.
    diarizer_.reset();
    ASSERT_NE(diarizer_.enrollSpeaker(voice(3, 2.0), std::nullopt, "Dana", false), nullptr);
    // Streaming 20000 samples first changes what std::nullopt means for the whole-recording call
    // that follows.
    diarizer_.process(std::span<const float>(audio).first(20000), std::nullopt);
    timeline = diarizer_.processComplete(audio, std::nullopt, std::nullopt, true, {});
    // Slot 3 still exists and the segments still match the conversation, but the slot is unnamed.
    EXPECT_FALSE(timeline->speakers().at(3)->name().has_value());
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);
}

TEST_F(SortformerEnrollmentTest, WholeRecordingOfAStereoFileAt44kHz) {
    testing::TemporaryDirectory folder;
    // Writes a 44.1 kHz signal to both channels of a float32 WAV file.
    const auto left = testing::synthesizeSortformerBursts(conversation, 11.0, 44100);
    testing::writeAudioFile(folder / "talk.wav", platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::float32, 44100, {left, left});
    const auto timeline = diarizer_.processComplete(folder / "talk.wav", std::nullopt, true, {});
    // The file-based run must put the same segments on the grid as the burst table itself.
    EXPECT_EQ(sortformer_test::gridSegments(*timeline), sortformer_test::gridSegments(conversation));
}

TEST(SortformerWholeRecordingTest, AFailedRunLeavesTimelineStateAndBuffersAsTheyWere) {
    // Built without a config, then initialised with fastV2_1 models loaded through loadFailingOnce
    // with 30. The first run, noted as 21 chunks, succeeds, and the second run hits the failure.
    SortformerDiarizer diarizer;
    diarizer.initialize(
        SortformerModels(SortformerConfig::fastV2_1(),
                         sortformer_test::loadFailingOnce(ToneBundles::shared().streaming(), 30), 0));
    const auto audio = testing::synthesizeSortformerBursts(conversation, 11.0);
    diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {});  // 21 chunks
    // Snapshot of predictions, streaming state and frame count after the good run, for comparison
    // after the failed one.
    const auto before = diarizer.timeline()->finalizedPredictions();
    const auto state = diarizer.state();
    const int64_t frames = diarizer.numFramesProcessed();

    // The injected model failure reaches the caller as platform::ml::MLModelError.
    EXPECT_THROW(diarizer.processComplete(audio, std::nullopt, false, true, {}), platform::ml::MLModelError);
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), before);
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    EXPECT_EQ(diarizer.state().fifo, state.fifo);
    EXPECT_EQ(diarizer.state().spkcacheLength, state.spkcacheLength);

    // The same call again succeeds and gives the same timeline as the first.
    diarizer.processComplete(audio, std::nullopt, false, true, {});
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), before);
}

}  // namespace
}  // namespace tessaphone
