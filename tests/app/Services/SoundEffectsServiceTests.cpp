/*
 * Checks SoundEffectsService by writing two short sine tones as AIFF cues into a temporary folder,
 * building the service against FakeAudioSystem and a ManualClock, and telling played sounds apart
 * by their measured pitch: Pop at 880 Hz and Blow at 440 Hz. After each request a test calls
 * player().waitForQueue() so the queued work has reached the fake audio system before anything is
 * inspected. The tests cover play order and the enabled setting, fading out a cue that is still
 * sounding, retrying a missing file, caching, and the cues shipped with the app.
 */
#include <gtest/gtest.h>

#include "app/Services/SoundEffectsService.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioFile;
using tessaphone::testing::FakeAudioSystem;

class SoundEffectsServiceTests : public ::testing::Test {
protected:
    // Both cues exist before any test runs, so a test that wants a missing cue has to delete its
    // file first.
    SoundEffectsServiceTests() {
        writeCue("Pop", 880);
        writeCue("Blow", 440);
    }

    void writeCue(const std::string& name, double frequency) {
        // 4410 samples at 44100 Hz make each cue 0.1 seconds long, at amplitude 0.3 and 16-bit.
        tessaphone::testing::writeAudioFile(folder / (name + ".aiff"), AudioFile::FileType::aiff,
                                            AudioFile::SampleFormat::int16, 44100,
                                            {tessaphone::testing::sine(frequency, 44100, 4410, 0.3f)});
    }

    // stored is the persisted enabled setting handed to the service, where nullopt means none was
    // stored; the callback keeps whatever the service saves in storedValue.
    std::unique_ptr<SoundEffectsService> make(std::optional<bool> stored = std::nullopt) {
        return std::make_unique<SoundEffectsService>(
            audio, folder.path(), stored, [this](bool value) { storedValue = value; }, clock);
    }

    /// The frequency of a played sound tells the cues apart.
    static double frequency(const FakeAudioSystem::Sound& sound) {
        // The tests allow 5 Hz either side of this zero-crossing estimate.
        return tessaphone::testing::zeroCrossingFrequency(sound.data->samples, sound.data->sampleRate);
    }

    tessaphone::testing::TemporaryDirectory folder;
    // The clock moves only when a test calls advance, so the fade timing is deterministic.
    platform::concurrency::ManualClock clock;
    FakeAudioSystem audio;
    std::optional<bool> storedValue;
};

TEST_F(SoundEffectsServiceTests, PlaysTheCuesInRequestOrderOnlyWhenEnabled) {
    // Captures standard error (descriptor 2) so the startup line can be checked exactly.
    tessaphone::testing::CapturedFileDescriptor errors(2);
    auto service = make();
    EXPECT_EQ(errors.contents(), "[Vesk] SoundEffectsService initialized\n");
    EXPECT_TRUE(service->isEnabled()) << "on by default";

    service->playStartSound();
    service->playStopSound();
    service->player().waitForQueue();
    const auto played = audio.played();
    ASSERT_EQ(played.size(), 2u);
    // Start plays Pop and stop plays Blow, so 880 then 440 Hz shows that request order was kept.
    EXPECT_NEAR(frequency(*played[0]), 880, 5);
    EXPECT_NEAR(frequency(*played[1]), 440, 5);

    service->setEnabled(false);
    // Turning the cues off is saved through the callback.
    EXPECT_EQ(storedValue, false);
    service->playStartSound();
    service->playStopSound();
    service->player().waitForQueue();
    // The count is still 2, so neither cue played while disabled.
    EXPECT_EQ(audio.played().size(), 2u);

    EXPECT_FALSE(make(false)->isEnabled()) << "the stored setting is read";
}

TEST_F(SoundEffectsServiceTests, ACueFadesOutTheCueStillSounding) {
    auto service = make();
    service->playStartSound();
    service->player().waitForQueue();
    service->playStopSound();
    service->player().waitForQueue();
    auto played = audio.played();
    ASSERT_EQ(played.size(), 2u);
    // Starting Blow while Pop is still sounding ramps Pop to volume 0 over 0.03 s rather than
    // cutting it off.
    EXPECT_EQ(played[0]->volume(), 0.0f);
    EXPECT_DOUBLE_EQ(played[0]->rampSeconds(), 0.03);
    EXPECT_FALSE(played[0]->wasStopped()) << "stopped once faded";
    EXPECT_EQ(played[1]->volume(), 1.0f);

    // 30 ms equals the 0.03 s ramp, so once the queue runs, the faded cue is stopped.
    clock.advance(30ms);
    service->player().waitForQueue();
    EXPECT_TRUE(played[0]->wasStopped());
    EXPECT_FALSE(played[1]->wasStopped());

    // A cue that has ended is not faded.
    played[1]->finish();
    service->playStartSound();
    service->player().waitForQueue();
    // A ramp of 0 means the finished cue was not touched.
    EXPECT_EQ(played[1]->rampSeconds(), 0.0);
}

TEST_F(SoundEffectsServiceTests, AMissingSoundLeavesOnlyItsCueSilentAndIsTriedAgain) {
    std::filesystem::remove(folder / "Pop.aiff");
    auto service = make();
    service->playStartSound();
    service->playStopSound();
    service->player().waitForQueue();
    // Only Blow played; a missing Pop silences only its own cue and does not stop the other.
    ASSERT_EQ(audio.played().size(), 1u);
    EXPECT_NEAR(frequency(*audio.played()[0]), 440, 5);

    // Writing the file again lets the next request load it, which shows a failed read is not
    // cached.
    writeCue("Pop", 880);
    service->playStartSound();
    service->player().waitForQueue();
    ASSERT_EQ(audio.played().size(), 2u);
    EXPECT_NEAR(frequency(*audio.played()[1]), 880, 5);

    // Once read, a sound stays cached for the run.
    std::filesystem::remove(folder / "Pop.aiff");
    service->playStartSound();
    service->player().waitForQueue();
    // The third play comes from the cached data even though the file was deleted again.
    EXPECT_EQ(audio.played().size(), 3u);
}

TEST_F(SoundEffectsServiceTests, TheShippedCuesAreShortPlayableSounds) {
    const std::filesystem::path shipped = std::filesystem::path(VESK_SOURCE_DIR) / "app/Resources/Sounds";
    for (const char* name : {"Pop", "Blow"}) {
        SCOPED_TRACE(name);
        auto file = AudioFile::openForReading(shipped / (std::string(name) + ".aiff"));
        // Frames divided by the sample rate; a 4410-frame file at 44100 Hz would give 0.1 s,
        // inside the 0.05–0.5 s window.
        const double seconds = static_cast<double>(file.length()) / file.processingFormat().sampleRate();
        EXPECT_GT(seconds, 0.05);
        EXPECT_LT(seconds, 0.5);
        const auto channels = tessaphone::testing::readAudioFile(shipped / (std::string(name) + ".aiff"));
        EXPECT_GT(tessaphone::testing::rms(channels[0]), 0.02) << "audible";
    }
    // No stored setting and no save callback; the service still plays both cues.
    SoundEffectsService service(audio, shipped, std::nullopt, nullptr, clock);
    service.playStartSound();
    service.playStopSound();
    service.player().waitForQueue();
    EXPECT_EQ(audio.played().size(), 2u);
}

}  // namespace
}  // namespace vesk
