/*
 * Drives MicrophoneAccess against a fake audio system and counts what it writes to standard error.
 * The tests check three things: a failed access check is logged once until a check succeeds, the
 * check opens the same input source that recording uses, and each failure cause becomes its own
 * refusal sentence. Every test builds a fresh FakeAudioSystem and MicrophoneAccess, then queues
 * failures with failOpens before the call that should meet them.
 */
#include <gtest/gtest.h>

#include "app/Services/MicrophoneAccess.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FakeAudioSystem.hpp"

namespace vesk {
namespace {

// Counts occurrences of part in text, restarting the search one character after each hit, so
// overlapping matches count too: "aa" in "aaa" gives 2.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(MicrophoneAccessTest, APolledFailureIsLoggedOnceUntilAccessComesBack) {
    tessaphone::testing::FakeAudioSystem audio;
    MicrophoneAccess access(audio);
    // Captures file descriptor 2, standard error, so the logged lines can be counted.
    tessaphone::testing::CapturedFileDescriptor errors(2);

    // The next three opens fail, so all three polls fail but only the first logs. The fourth poll
    // succeeds, which lets the failure inside open log again.
    audio.failOpens(3);
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_FALSE(access.isAuthorized());
    EXPECT_EQ(countOf(errors.contents(), "The microphone could not be opened"), 1u);

    EXPECT_TRUE(access.isAuthorized());
    audio.failOpens(1);
    EXPECT_THROW(access.open(std::nullopt, [] {}), std::exception);
    EXPECT_EQ(countOf(errors.contents(), "The microphone could not be opened"), 2u)
        << "a new failure after access";
}

TEST(MicrophoneAccessTest, TheCheckTriesTheInputDictationRecordsFrom) {
    tessaphone::testing::FakeAudioSystem audio;
    MicrophoneAccess access(audio);
    // With a source set, the access check opens usb_mic. Once the source is cleared, the check
    // opens the default, which appears as nullopt in the list of opens.
    access.setInputSource("usb_mic");
    EXPECT_TRUE(access.isAuthorized());
    access.setInputSource(std::nullopt);
    audio.failOpens(1);
    EXPECT_THROW(access.open("usb_mic", [] {}), std::exception);
    EXPECT_TRUE(access.isAuthorized());
    // Opens are listed in call order: the check with the source set, the explicit open, then the
    // check with no source.
    EXPECT_EQ(audio.openedSources(),
              (std::vector<std::optional<std::string>>{"usb_mic", "usb_mic", std::nullopt}));
}

TEST(MicrophoneAccessTest, TheRefusalNamesTheCauseAndWhatToDo) {
    using Cause = platform::audio::AudioSystemError::Cause;
    struct Case {
        Cause cause;
        const char* reason;
        const char* sentence;
    };
    const Case cases[] = {
        {Cause::serverUnreachable, "Couldn't connect to the audio server: Connection refused",
         "Microphone access is off: the sound server can't be reached. Start the sound server (PulseAudio or "
         "PipeWire), then try again."},
        {Cause::noSuchDevice, "Couldn't find the audio source @DEFAULT_SOURCE@: No such entity",
         "Microphone access is off: the chosen input is gone. Pick another input in Vesk's mic menu."},
        {Cause::other, "Couldn't connect the capture stream: Access denied",
         "Microphone access is off: the input can't be opened (Couldn't connect the capture stream: Access "
         "denied). Pick another input in Vesk's mic menu."},
    };
    tessaphone::testing::CapturedFileDescriptor errors(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        tessaphone::testing::FakeAudioSystem audio;
        MicrophoneAccess access(audio);
        // The recorder's open fails with the cause...
        audio.failOpens(1, c.reason, c.cause);
        try {
            access.open(std::nullopt, [] {});
            FAIL() << "opened";
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.kind(), TranscriptionError::Kind::microphonePermissionDenied);
            // Only the Cause::other sentence quotes the underlying reason, in parentheses.
            EXPECT_STREQ(error.what(), c.sentence);
        }
        // ...and so does the next start, refused after the access check failed the same way.
        audio.failOpens(1, c.reason, c.cause);
        EXPECT_FALSE(access.isAuthorized());
        EXPECT_STREQ(access.deniedError().what(), c.sentence);
    }
    tessaphone::testing::FakeAudioSystem audio;
    MicrophoneAccess access(audio);
    // A fresh MicrophoneAccess has seen no failure, so deniedError falls back to a sentence naming
    // both the sound server and the input.
    EXPECT_STREQ(
        access.deniedError().what(),
        "Microphone access is off: the microphone can't be opened. Check that the sound server runs, "
        "or pick another input in Vesk's mic menu.")
        << "before any failure the cause is unknown";
}

}  // namespace
}  // namespace vesk
