/*
 * Tests reading and writing audio files in WAV, FLAC, CAF, AIFF and Ogg containers, with each test
 * working inside its own temporary folder. Files are made either with the writeAudioFile helper or
 * as raw bytes from wavBytes, opened with AudioFile::openForReading or openForWriting, and checked
 * for length, frame position, reported formats, sample values, or the AudioFileError code, path
 * and message. Reads arrive in the float processing format and are compared with the written
 * signal within a tolerance chosen per stored format. The hand-built WAV bytes let tests make
 * headers that overstate their data or name a codec no decoder knows.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::audio {
namespace {

using tessaphone::testing::noise;
using tessaphone::testing::readAudioFile;
using tessaphone::testing::readBytes;
using tessaphone::testing::sine;
using tessaphone::testing::TemporaryDirectory;
using tessaphone::testing::toneAmplitude;
using tessaphone::testing::writeAudioFile;
using tessaphone::testing::writeBytes;
using FileType = AudioFile::FileType;
using SampleFormat = AudioFile::SampleFormat;
using Code = AudioFileError::Code;
using CF = AudioCommonFormat;

/// A canonical WAV file of 16-bit samples whose header announces `declaredDataBytes` of data.
std::vector<std::byte> wavBytes(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                                uint32_t declaredDataBytes, uint16_t formatTag = 1) {
    std::vector<std::byte> bytes;
    auto text = [&](const char* s) {
        // Each tag is copied as exactly four characters, with no terminator written; every tag
        // passed here is four characters long.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::byte>(s[i]));
    };
    // Writes the value little-endian, low byte first, so 0x12345678 is written as 78 56 34 12.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](uint16_t v) {
        bytes.push_back(static_cast<std::byte>(v & 0xFF));
        bytes.push_back(static_cast<std::byte>(v >> 8));
    };
    text("RIFF");
    // The RIFF size counts everything after its own 8-byte header: 4 bytes for "WAVE", 8 + 16 for
    // the fmt chunk and 8 for the data chunk header, which makes 36, plus the data. For example,
    // 200 declared bytes give 236.
    u32(36 + declaredDataBytes);
    text("WAVE");
    text("fmt ");
    // The fmt body is 16 bytes long: format tag, channels, rate, byte rate, block align and bits
    // per sample.
    u32(16);
    u16(formatTag);
    u16(channels);
    u32(rate);
    // The byte rate assumes 2 bytes per 16-bit sample, so 16000 Hz mono gives 32000.
    u32(rate * channels * 2);
    // Block align is the number of bytes in one frame across all channels.
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    text("data");
    // The declared size is written as given and is not checked against the samples, so a caller
    // can make a header that promises more data than follows.
    u32(declaredDataBytes);
    // Each int16 is written through its uint16 bit pattern, so negative samples come out as two's
    // complement.
    for (int16_t s : samples)
        u16(static_cast<uint16_t>(s));
    return bytes;
}

class AudioFileTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so each test gets its own folder, and paths
    // are formed with operator/.
    TemporaryDirectory folder;
};

TEST_F(AudioFileTest, WrittenFilesReadBackInTheProcessingFormat) {
    struct Case {
        const char* name;
        FileType type;
        SampleFormat sampleFormat;
        double rate;
        uint32_t channels;
        CF stored;
        float tolerance;
    };
    // The stored column is what fileFormat reports. 24-bit FLAC has no common format and is
    // reported as otherFormat. Float32 WAV round-trips exactly, so its tolerance is 0, while a
    // 16-bit step of 1/32768 (about 3e-5) fits inside 1e-4.
    const Case cases[] = {
        {"mono.wav", FileType::wav, SampleFormat::int16, 16000, 1, CF::pcmFormatInt16, 1e-4f},
        {"stereo-float.wav", FileType::wav, SampleFormat::float32, 44100, 2, CF::pcmFormatFloat32, 0},
        {"stereo.flac", FileType::flac, SampleFormat::int16, 48000, 2, CF::pcmFormatInt16, 1e-4f},
        {"mono24.flac", FileType::flac, SampleFormat::int24, 22050, 1, CF::otherFormat, 1e-6f},
        {"int32.caf", FileType::caf, SampleFormat::int32, 8000, 3, CF::pcmFormatInt32, 1e-6f},
        {"stereo.aiff", FileType::aiff, SampleFormat::int16, 48000, 2, CF::pcmFormatInt16, 1e-4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> channels;
        for (uint32_t channel = 0; channel < c.channels; ++channel) {
            // Channel 0 is a 440 Hz sine, and every other channel is noise seeded with its index.
            // 10007 frames read in blocks of 999 give 10 full blocks and a final 17 frames.
            channels.push_back(channel == 0 ? sine(440, c.rate, 10007, 0.5f) : noise(10007, channel, 0.9f));
        }
        writeAudioFile(folder / c.name, c.type, c.sampleFormat, c.rate, channels);

        AudioFile file = AudioFile::openForReading(folder / c.name);
        EXPECT_EQ(file.length(), 10007);
        EXPECT_EQ(file.framePosition(), 0);
        // The processing format is the standard float format for the file's rate and channel
        // count, whatever the stored layout. fileFormat describes the stored samples as
        // interleaved.
        EXPECT_EQ(file.processingFormat(), *AudioFormat::standard(c.rate, c.channels));
        EXPECT_EQ(file.fileFormat(), *AudioFormat::describing(c.stored, c.rate, c.channels, true));

        // Blocks of an odd size, so reads end mid-signal and at the end.
        const auto read = readAudioFile(folder / c.name, 999);
        ASSERT_EQ(read.size(), c.channels);
        for (uint32_t channel = 0; channel < c.channels; ++channel) {
            ASSERT_EQ(read[channel].size(), 10007u);
            float worst = 0;
            for (size_t i = 0; i < read[channel].size(); ++i) {
                // Tracks the largest absolute difference from the written signal, so a single bad
                // sample is enough to fail the channel.
                worst = std::max(worst, std::fabs(read[channel][i] - channels[channel][i]));
            }
            EXPECT_LE(worst, c.tolerance) << "channel " << channel;
        }
    }
}

// Lossy codecs change the sample values, so this test checks only that the frame count stays at
// 48000 and that the 1 kHz tone keeps an amplitude within 0.05 of 0.5.
TEST_F(AudioFileTest, LossyFilesKeepLengthAndTone) {
    for (FileType type : {FileType::oggVorbis, FileType::oggOpus}) {
        const auto path = folder / (type == FileType::oggVorbis ? "tone.ogg" : "tone.opus");
        writeAudioFile(path, type, SampleFormat::int16, 48000, {sine(1000, 48000, 48000, 0.5f)});
        const auto read = readAudioFile(path);
        ASSERT_EQ(read.size(), 1u) << path;
        EXPECT_EQ(read[0].size(), 48000u) << path;
        // The window starts at frame 4800 and covers 38400 frames, which leaves 0.1 s untouched at
        // each end where encoder priming and padding can distort the signal.
        EXPECT_NEAR(toneAmplitude(std::span(read[0]).subspan(4800, 38400), 1000, 48000), 0.5, 0.05) << path;
    }
}

// The file holds 1000 float frames and the buffer holds 600, so a read can be limited by the
// capacity, by the end of the file, or by both.
TEST_F(AudioFileTest, ReadingPositionsAndLimits) {
    writeAudioFile(folder / "a.wav", FileType::wav, SampleFormat::float32, 16000, {sine(100, 16000, 1000)});
    AudioFile file = AudioFile::openForReading(folder / "a.wav");
    auto buffer = PCMBuffer::make(file.processingFormat(), 600);

    // Asks for 700 frames, but the buffer's capacity of 600 caps the read.
    file.read(*buffer, 700);  // limited by the capacity
    EXPECT_EQ(buffer->frameLength(), 600u);
    EXPECT_EQ(file.framePosition(), 600);
    file.read(*buffer);  // limited by the end
    // Only 1000 - 600 = 400 frames remain.
    EXPECT_EQ(buffer->frameLength(), 400u);
    // Float32 storage is exact, so the last frame equals sine index 999 bit for bit.
    EXPECT_EQ(buffer->floatChannelData()[0][399], sine(100, 16000, 1000)[999]);
    // Reading at the end does not throw; it yields 0 frames and leaves the position at 1000.
    file.read(*buffer);  // at the end
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_EQ(file.framePosition(), 1000);

    // After seeking back to frame 990, the next read yields only the last 10 frames.
    file.setFramePosition(990);
    file.read(*buffer);
    EXPECT_EQ(buffer->frameLength(), 10u);

    // A buffer whose channel count differs from the processing format is refused with
    // invalidArgument rather than converted.
    auto stereo = PCMBuffer::make(*AudioFormat::standard(16000, 2), 10);
    try {
        file.read(*stereo);
        FAIL() << "read into a buffer of another format";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.code(), Code::invalidArgument);
    }
}

// Each file fails at a different stage of opening, and every error must carry the path and a
// message of the form "Cannot open audio file <path>: <reason>".
TEST_F(AudioFileTest, BadInputGivesAnErrorNamingTheFile) {
    const std::vector<int16_t> someSamples(100, 1000);
    writeBytes(folder / "empty.wav", {});
    const std::string text = "This is a text file, not audio.\n";
    writeBytes(folder / "text.wav", std::as_bytes(std::span(text)));
    // 200 declared bytes match 100 mono 16-bit samples.
    auto whole = wavBytes(someSamples, 1, 16000, 200);
    // The canonical header is 44 bytes long: 12 for RIFF, 24 for fmt and 8 for the data chunk
    // header. Cutting at 30 bytes stops partway through the fmt body.
    writeBytes(folder / "header-only.wav", std::span(whole).first(30));
    // The layout is well formed, but the format tag is one no decoder accepts, and the case table
    // expects malformedFile.
    writeBytes(folder / "unknown-codec.wav", wavBytes(someSamples, 1, 16000, 200, 0x7777));
    writeAudioFile(folder / "real.flac", FileType::flac, SampleFormat::int16, 16000,
                   {sine(100, 16000, 1000)});
    // A folder with a .wav name must give notARegularFile, not a decoding error.
    std::filesystem::create_directory(folder / "folder.wav");

    struct Case {
        const char* name;
        Code code;
    };
    // An empty file counts as malformed, while text that is not audio at all counts as
    // unsupported.
    const Case cases[] = {
        {"missing.wav", Code::fileNotFound},        {"empty.wav", Code::malformedFile},
        {"text.wav", Code::unsupportedFormat},      {"header-only.wav", Code::malformedFile},
        {"unknown-codec.wav", Code::malformedFile}, {"folder.wav", Code::notARegularFile},
    };
    for (const Case& c : cases) {
        try {
            AudioFile::openForReading(folder / c.name);
            ADD_FAILURE() << c.name << " opened";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.what();
            EXPECT_EQ(error.path(), folder / c.name);
            EXPECT_EQ(std::string(error.what()),
                      "Cannot open audio file " + (folder / c.name).string() + ": " + error.reason());
            EXPECT_FALSE(error.reason().empty());
        }
    }
}

// The header claims 2,000,000 data bytes but only 300 samples follow, so the reader must stop at
// the bytes that are actually present.
TEST_F(AudioFileTest, AHeaderThatClaimsMoreDataThanTheFileHoldsReadsOnlyWhatIsPresent) {
    std::vector<int16_t> samples(300);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 100 - 15000);
    writeBytes(folder / "liar.wav", wavBytes(samples, 1, 16000, 2'000'000));

    AudioFile file = AudioFile::openForReading(folder / "liar.wav");
    // The reported length may be no more than the 300 frames actually present, whatever the header
    // claims.
    EXPECT_LE(file.length(), 300);
    auto buffer = PCMBuffer::make(file.processingFormat(), 4096);
    std::vector<float> read;
    // Reads at most 5 times, and stops once the position reaches the reported length, so a reader
    // that never reaches the end cannot hang the test.
    for (int attempt = 0; attempt < 5 && file.framePosition() < file.length(); ++attempt) {
        file.read(*buffer);
        read.insert(read.end(), buffer->floatChannelData()[0],
                    buffer->floatChannelData()[0] + buffer->frameLength());
    }
    ASSERT_EQ(read.size(), 300u);
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], samples[i] / 32768.0f) << i;
    // Past the real data, a read yields 0 frames rather than an error.
    file.read(*buffer);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST_F(AudioFileTest, ACutFileReadsItsIntactPartThenFailsOrEnds) {
    // A FLAC file cut in half: the decoder fails mid-way; a cut Ogg stream has no
    // length in its header and is counted when opened.
    struct Case {
        const char* name;
        FileType type;
        bool readFails;
    };
    const Case cases[] = {{"cut.flac", FileType::flac, true}, {"cut.ogg", FileType::oggVorbis, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = folder / (std::string("whole-") + c.name);
        // 96000 frames is 2 s at 48 kHz, generated from seed 7.
        const auto signal = noise(96000, 7, 0.5f);
        writeAudioFile(whole, c.type, SampleFormat::int16, 48000, {signal});
        auto bytes = readBytes(whole);
        // Keeps only the first half of the encoded bytes.
        bytes.resize(bytes.size() / 2);
        writeBytes(folder / c.name, bytes);

        AudioFile file = AudioFile::openForReading(folder / c.name);
        auto buffer = PCMBuffer::make(file.processingFormat(), 4096);
        int64_t frames = 0;
        bool failed = false;
        try {
            for (;;) {
                file.read(*buffer);
                if (buffer->frameLength() == 0) break;
                // Only FLAC is lossless, so only its decoded prefix is compared sample by sample
                // with the original signal.
                if (c.type == FileType::flac) {
                    for (uint32_t i = 0; i < buffer->frameLength(); ++i) {
                        // frames + i indexes the original signal, so every block must continue
                        // exactly where the previous one ended.
                        ASSERT_NEAR(buffer->floatChannelData()[0][i], signal[frames + i], 1e-4);
                    }
                }
                frames += buffer->frameLength();
            }
        } catch (const AudioFileError& error) {
            failed = true;
            EXPECT_EQ(error.code(), Code::readFailed);
            // Read failures use the prefix "Cannot read audio file <path>: ", in contrast to the
            // "Cannot open" prefix for failures when opening.
            EXPECT_NE(
                std::string(error.what()).find("Cannot read audio file " + (folder / c.name).string() + ": "),
                std::string::npos);
        }
        EXPECT_EQ(failed, c.readFails);
        // Some intact part, over 20000 frames, must be read, but never the whole 96000.
        EXPECT_GT(frames, 20000);
        EXPECT_LT(frames, 96000);
        if (!c.readFails) {
            // For the Ogg file, the length counted when the file is opened must match the frames
            // actually delivered.
            EXPECT_EQ(file.length(), frames);
        }
    }
}

TEST_F(AudioFileTest, WritingRefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        FileType type;
        SampleFormat sampleFormat;
        double rate;
        uint32_t channels;
        Code code;
    };
    // Refused cases: a missing parent folder gives fileNotFound, float samples in FLAC give
    // unsupportedFormat, and a zero rate, a fractional rate or zero channels give invalidArgument.
    const Case cases[] = {
        {"no-folder/a.wav", FileType::wav, SampleFormat::int16, 16000, 1, Code::fileNotFound},
        {"float.flac", FileType::flac, SampleFormat::float32, 16000, 1, Code::unsupportedFormat},
        {"zero.wav", FileType::wav, SampleFormat::int16, 0, 1, Code::invalidArgument},
        {"fraction.wav", FileType::wav, SampleFormat::int16, 16000.5, 1, Code::invalidArgument},
        {"silent.wav", FileType::wav, SampleFormat::int16, 16000, 0, Code::invalidArgument},
    };
    for (const Case& c : cases) {
        try {
            AudioFile::openForWriting(folder / c.name, c.type, c.sampleFormat, c.rate, c.channels);
            ADD_FAILURE() << c.name << " created";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.what();
        }
    }
    AudioFile file =
        AudioFile::openForWriting(folder / "b.wav", FileType::wav, SampleFormat::int16, 16000, 1);
    auto stereo = PCMBuffer::make(*AudioFormat::standard(16000, 2), 10);
    // A stereo buffer written to a file opened as mono throws rather than being converted.
    EXPECT_THROW(file.write(*stereo), AudioFileError);
}

TEST_F(AudioFileTest, IntegerFilesClipOutOfRangeSamples) {
    // 1.5 and -1.5 lie outside [-1, 1]. The int16 limits read back as 32767/32768, about 0.99997,
    // and -32768/32768, exactly -1, which is why the first check is approximate and the second
    // exact.
    writeAudioFile(folder / "loud.wav", FileType::wav, SampleFormat::int16, 16000, {{1.5f, -1.5f, 0.25f}});
    const auto read = readAudioFile(folder / "loud.wav");
    ASSERT_EQ(read[0].size(), 3u);
    EXPECT_NEAR(read[0][0], 1.0f, 1e-4);
    EXPECT_EQ(read[0][1], -1.0f);
    EXPECT_NEAR(read[0][2], 0.25f, 1e-4);
}

}  // namespace
}  // namespace platform::audio
