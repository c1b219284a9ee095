/*
 * Tests how AudioSourceFactory turns an audio file on disk into a DiskBackedAudioSampleSource. A
 * 16 kHz mono PCM WAV with a .wav extension, in either case, that is asked for at 16 kHz is mapped
 * in place. The other files in these cases are converted into a private raw float32 file in the
 * temporary folder, and cleanup deletes that file. Failures come out as AudioSourceError with
 * exactly one error log entry. The fixture points TMPDIR at a scratch folder and installs a
 * recording log sink, so each test can count the files left behind and read the log.
 */
#include <cmath>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/AudioSourceError.hpp"
#include "toolkit/Shared/AudioSourceFactory.hpp"
#include "toolkit/Shared/AudioWAV.hpp"

namespace tessaphone {
namespace {

using platform::audio::AudioFile;
using testing::RecordingLogSink;
using testing::TemporaryDirectory;

/// Points the temporary folder at a folder of the test, so the files the
/// factory leaves there can be counted.
class AudioSourceFactoryTest : public ::testing::Test {
protected:
    // Lists whatever the factory has left in the scratch folder that TMPDIR points to.
    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            files.push_back(entry.path());
        return files;
    }

    // Members are built in declaration order, so scratch exists before tmpdir reads its path and
    // sink exists before installed takes it. They are destroyed in the reverse order.
    TemporaryDirectory folder;
    TemporaryDirectory scratch;
    platform::sys::ScopedEnvironmentValue tmpdir{"TMPDIR", scratch.path().string()};
    RecordingLogSink sink;
    platform::log::ScopedLogSink installed{sink};
    AudioSourceFactory factory;
};

// Reads the whole source into a vector sized by its sampleCount.
std::vector<float> read(const AudioSampleSource& source) {
    std::vector<float> samples(static_cast<size_t>(source.sampleCount()));
    source.copySamples(samples, 0, source.sampleCount());
    return samples;
}

TEST_F(AudioSourceFactoryTest, MatchingWavIsMappedInPlace) {
    const auto signal = testing::sine(440, 16000, 16000);
    const auto bytes = AudioWAV::data(signal, 16000, false);
    // Both spellings of the extension must be treated as WAV and mapped.
    for (const char* name : {"speech.wav", "SPEECH.WAV"}) {
        const auto path = folder / name;
        testing::writeBytes(path, bytes);
        auto [source, loadDuration] = factory.makeDiskBackedSource(path, 16000);
        // The samples start right after the 44-byte WAV header and are read from the user's file
        // without a copy.
        EXPECT_EQ(source.encoding(), DiskBackedAudioSampleSource::Encoding::pcm16(44)) << name;
        EXPECT_FALSE(source.temporaryFileURL().has_value());
        EXPECT_EQ(source.sampleCount(), 16000);
        EXPECT_GE(loadDuration, 0.0);
        const auto samples = read(source);
        for (size_t i = 0; i < samples.size(); i += 997)
            EXPECT_NEAR(samples[i], signal[i], 1.0 / 16384) << i;
        source.cleanup();
        // The source has no temporary file, so cleanup leaves the user's WAV alone.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    // Mapping in place writes nothing into the scratch folder.
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(sink.entries().back().message, "Mapped PCM wav in place: 16000 samples");
}

TEST_F(AudioSourceFactoryTest, OtherFilesAreConvertedIntoAPrivateTemporaryFile) {
    struct Case {
        const char* name;
        double rate;
        int channels;
        int64_t targetRate;
    };
    const Case cases[] = {
        {"speech.wav", 16000, 1, 24000},  // a matching WAV asked for at another rate
        {"stereo.wav", 44100, 2, 16000},
        {"music.flac", 48000, 2, 16000},
        {"speech.wave", 16000, 1, 16000},  // not tried as WAV: other extension
    };
    for (const Case& c : cases) {
        const auto path = folder / c.name;
        // Builds 1.5 seconds of frames at the file's own rate, for example 66150 at 44100 Hz.
        const size_t frames = static_cast<size_t>(c.rate * 1.5);
        std::vector<std::vector<float>> channels(c.channels, testing::sine(300, c.rate, frames, 0.4f));
        const bool flac = std::string(c.name).ends_with(".flac");
        testing::writeAudioFile(path, flac ? AudioFile::FileType::flac : AudioFile::FileType::wav,
                                AudioFile::SampleFormat::int16, c.rate, channels);

        auto [source, loadDuration] = factory.makeDiskBackedSource(path, c.targetRate);
        ASSERT_TRUE(source.temporaryFileURL()) << c.name;
        const auto& temporary = *source.temporaryFileURL();
        // The converted file is placed in scratch because TMPDIR points there.
        EXPECT_EQ(temporary.parent_path(), scratch.path());
        // The name is an upper-case UUID pattern (8-4-4-4-12 hex digits) with a .raw extension.
        EXPECT_THAT(
            temporary.filename().string(),
            ::testing::MatchesRegex("tessaphone-streaming-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.raw"));
        struct stat info {};
        ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
        // Only the owner may read and write the converted file.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
        // The file holds exactly sampleCount float32 values of 4 bytes each.
        EXPECT_EQ(std::filesystem::file_size(temporary), static_cast<uintmax_t>(source.sampleCount()) * 4);
        // Resampling must give about 1.5 seconds at the target rate, for example 36000 samples at
        // 24000 Hz, within 2 samples.
        EXPECT_NEAR(static_cast<double>(source.sampleCount()), 1.5 * static_cast<double>(c.targetRate), 2)
            << c.name;
        // The 300 Hz tone of amplitude 0.4 must survive resampling and channel conversion within
        // 0.02.
        EXPECT_NEAR(testing::toneAmplitude(read(source), 300, static_cast<double>(c.targetRate)), 0.4, 0.02)
            << c.name;

        source.cleanup();
        EXPECT_FALSE(std::filesystem::exists(temporary));
        source.cleanup();  // a second call does nothing visible
    }
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(AudioSourceFactoryTest, FailuresAreWrappedLoggedAndLeaveNothingBehind) {
    // Text in a file with a .wav extension, which must be rejected.
    testing::writeBytes(folder / "notes.wav", std::as_bytes(std::span(std::string_view("just some text"))));
    // Writes 10 seconds of noise as FLAC and keeps only the first 60% of its bytes. The case below
    // expects a failure while reading the audio, not while opening the file.
    auto truncated = [&] {
        testing::writeAudioFile(folder / "cut.flac", AudioFile::FileType::flac,
                                AudioFile::SampleFormat::int16, 16000, {testing::noise(160000, 7)});
        auto bytes = testing::readBytes(folder / "cut.flac");
        bytes.resize(bytes.size() * 6 / 10);
        testing::writeBytes(folder / "cut.flac", bytes);
        return folder / "cut.flac";
    }();
    struct Case {
        std::filesystem::path path;
        const char* messageStart;
        size_t errorLines;
    };
    const Case cases[] = {
        {folder / "missing.wav", "Processing failed: Streaming audio source creation failed: ", 1},
        {folder / "notes.wav", "Processing failed: Streaming audio source creation failed: ", 1},
        {truncated, "Processing failed: Failed while reading audio: ", 1},
    };
    for (const Case& c : cases) {
        // Only log entries added during this case are counted.
        const size_t before = sink.entries().size();
        // Captures standard error (descriptor 2) while the case runs.
        testing::CapturedFileDescriptor quiet(2);
        try {
            factory.makeDiskBackedSource(c.path, 16000);
            // Reached only when no AudioSourceError is thrown.
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const AudioSourceError& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith(c.messageStart)) << error.what();
        }
        size_t errors = 0;
        for (size_t i = before; i < sink.entries().size(); ++i) {
            if (sink.entries()[i].type == platform::log::LogType::error) ++errors;
        }
        // Each failure must log exactly one error entry.
        EXPECT_EQ(errors, c.errorLines) << c.path;
    }
    // Failed conversions must not leave a partial temporary file behind.
    EXPECT_TRUE(temporaryFiles().empty());
}

}  // namespace
}  // namespace tessaphone
