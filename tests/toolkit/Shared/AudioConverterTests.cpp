/*
 * Tests the converter that turns buffers, sample arrays, audio files and capture sample buffers
 * into float samples in a target format, 16 kHz mono by default. Audio already in the target
 * format comes back unchanged; multi-channel buffers such as the three- and four-channel ones here
 * take a linear path that averages channels and interpolates; other audio goes through the
 * platform converter, which logs one debug line per conversion when debugging is on. Files are
 * read in blocks; a read error after some blocks keeps what was read and logs an error, while one
 * on the first block is raised. Non-finite samples become zero with one logged error per call.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "platform/log/LogSink.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/AudioConverterError.hpp"

namespace tessaphone {
namespace {

using platform::audio::AudioCommonFormat;
using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::AudioFormat;
using platform::audio::AudioStreamBasicDescription;
using platform::audio::PCMBuffer;
using platform::audio::SampleBuffer;
using platform::log::LogType;
using testing::CapturedFileDescriptor;
using testing::makeFloatBuffer;
using testing::noise;
using testing::readBytes;
using testing::RecordingLogSink;
using testing::sine;
using testing::TemporaryDirectory;
using testing::toneAmplitude;
using testing::writeAudioFile;
using testing::writeBytes;
using FileType = AudioFile::FileType;
using SampleFormat = AudioFile::SampleFormat;
using Kind = AudioConverterError::Kind;

class AudioConverterTest : public ::testing::Test {
protected:
    /// The messages the converter logged, with their kind.
    std::vector<std::pair<LogType, std::string>> logged() const {
        std::vector<std::pair<LogType, std::string>> messages;
        for (const auto& entry : sink.entries()) {
            EXPECT_EQ(entry.category, "AudioConverter");
            messages.emplace_back(entry.type, entry.message);
        }
        return messages;
    }

    AudioConverterError::Kind failureKind(const std::function<void()>& operation) {
        return testing::kindOf<AudioConverterError>(operation, Kind::conversionFailed);
    }

    RecordingLogSink sink;
    platform::log::ScopedLogSink installed{sink};
    TemporaryDirectory folder;
};

TEST_F(AudioConverterTest, TargetFormats) {
    // No argument gives standard 16 kHz mono, a number sets only the rate, and a full format is
    // kept as given.
    EXPECT_EQ(AudioConverter().targetFormat(), *AudioFormat::standard(16000, 1));
    EXPECT_EQ(AudioConverter(24000.0).targetFormat(), *AudioFormat::standard(24000, 1));
    const auto custom = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 22050, 1, true);
    EXPECT_EQ(AudioConverter(custom).targetFormat(), custom);
    // A zero or negative rate is refused with invalid_argument.
    EXPECT_THROW(AudioConverter(0.0), std::invalid_argument);
    EXPECT_THROW(AudioConverter(-16000.0), std::invalid_argument);

    const AudioConverter converter;
    EXPECT_TRUE(converter.isTargetFormat(*AudioFormat::standard(16000, 1)));
    EXPECT_FALSE(converter.isTargetFormat(*AudioFormat::standard(16000, 2)));
    EXPECT_FALSE(converter.isTargetFormat(*AudioFormat::standard(16001, 1)));
    // Int16 and interleaved float32 at the same rate and channel count both fail, so the sample
    // layout must match too.
    EXPECT_FALSE(
        converter.isTargetFormat(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 16000, 1, false)));
    EXPECT_FALSE(
        converter.isTargetFormat(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 1, true)));
}

TEST_F(AudioConverterTest, ATargetFormatBufferComesBackSampleForSampleWithoutConversion) {
    // Debugging is on, so any use of the platform converter would log a line.
    const AudioConverter converter(std::nullopt, true);
    auto samples = noise(1234, 9);
    samples[5] = 3.5f;  // out of range values are not touched either
    auto buffer = makeFloatBuffer({samples}, 16000);
    EXPECT_EQ(converter.resampleBuffer(*buffer), samples);
    EXPECT_TRUE(logged().empty());  // no "Audio conversion" line: the platform converter was not used

    buffer->setFrameLength(0);
    EXPECT_TRUE(converter.resampleBuffer(*buffer).empty());
    EXPECT_TRUE(converter.extractFloatArray(*buffer).empty());
    auto int16 = PCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 16000, 1, false), 4);
    int16->setFrameLength(4);
    // An int16 buffer gives an empty array from extractFloatArray rather than an error.
    EXPECT_TRUE(converter.extractFloatArray(*int16).empty());
}

TEST_F(AudioConverterTest, ResampleShortcuts) {
    const AudioConverter converter(std::nullopt, true);
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    const auto samples = noise(500, 4);
    // Input already at the target rate comes back unchanged with no log line.
    EXPECT_EQ(converter.resample(samples, 16000), samples);
    EXPECT_TRUE(logged().empty());

    // One second at 48 kHz gives 16000 samples; the 12800-sample window from 1600 leaves out the
    // first and last 0.1 s.
    const auto resampled = converter.resample(sine(1000, 48000, 48000), 48000);
    EXPECT_EQ(resampled.size(), 16000u);
    EXPECT_NEAR(toneAmplitude(std::span(resampled).subspan(1600, 12800), 1000, 16000), 0.5, 0.005);
}

TEST_F(AudioConverterTest, AStereoFileAt48kHzGivesOneThirdAsManyMonoSamples) {
    // 96123 / 3 = 32041, and a difference of one sample is allowed.
    const size_t frames = 96123;
    const auto tone = sine(440, 48000, frames, 0.5f);
    // The same tone in both channels, once as float WAV and once as 16-bit FLAC.
    writeAudioFile(folder / "stereo.wav", FileType::wav, SampleFormat::float32, 48000, {tone, tone});
    writeAudioFile(folder / "stereo.flac", FileType::flac, SampleFormat::int16, 48000, {tone, tone});
    const AudioConverter converter;
    for (const char* name : {"stereo.wav", "stereo.flac"}) {
        const auto samples = converter.resampleAudioFile(folder / name);
        EXPECT_NEAR(static_cast<double>(samples.size()), frames / 3.0, 1.0) << name;
        EXPECT_NEAR(toneAmplitude(std::span(samples).subspan(1600, 28800), 440, 16000), 0.5, 0.005) << name;
    }
}

TEST_F(AudioConverterTest, ReadsFilesInBlocksOfAboutOneSecond) {
    // 2.5 s of 16 kHz mono: three blocks (16000, 16000, 8000); the result is the file unchanged.
    const auto samples = noise(40000, 11);
    writeAudioFile(folder / "mono.wav", FileType::wav, SampleFormat::float32, 16000, {samples});
    EXPECT_EQ(AudioConverter().resampleAudioFile(folder / "mono.wav"), samples);
    // At 8 kHz a block is the 4,096-frame minimum; the result equals resampling all samples at once.
    const auto low = noise(10000, 12);
    writeAudioFile(folder / "low.wav", FileType::wav, SampleFormat::float32, 8000, {low});
    const AudioConverter converter;
    // Reading in 4,096-frame blocks must give exactly what resampling the whole array gives.
    EXPECT_EQ(converter.resampleAudioFile(folder / "low.wav"), converter.resample(low, 8000));
}

TEST_F(AudioConverterTest, AFourChannelBufferTakesTheLinearPath) {
    // 101 frames at 32 kHz halve to floor(101/2) = 50 samples, output i taking frame 2i.
    const uint32_t n = 101;
    std::vector<std::vector<float>> channels(4);
    for (int c = 0; c < 4; ++c)
        channels[c] = noise(n, 20 + c);
    auto buffer = makeFloatBuffer(channels, 32000);
    const AudioConverter converter(std::nullopt, true);

    const auto output = converter.resampleBuffer(*buffer);
    ASSERT_EQ(output.size(), 50u);  // floor(101 / 2)
    for (size_t i = 0; i < output.size(); ++i) {
        const size_t frame = 2 * i;
        // Summed left to right, then scaled by 0.25, so exact float equality holds only for that
        // order of operations.
        const float mono =
            0.25f * (((channels[0][frame] + channels[1][frame]) + channels[2][frame]) + channels[3][frame]);
        ASSERT_EQ(output[i], mono) << i;
    }
    // The single debug line names the channel count and both rates.
    EXPECT_EQ(logged(),
              (std::vector<std::pair<LogType, std::string>>{
                  {LogType::debug, "Manual resampling: 4 channels → mono, 32000.0Hz → 16000.0Hz"}}));
}

TEST_F(AudioConverterTest, TheLinearPathInterpolatesAndHoldsTheLastFrame) {
    // Three channels at 8 kHz to 16 kHz: positions 0, 0.5, 1, ... 3.5 over four frames.
    auto buffer = makeFloatBuffer({{0, 3, 6, 9}, {0, 3, 6, 9}, {0, 3, 6, 9}}, 8000);
    const auto output = AudioConverter().resampleBuffer(*buffer);
    // Position 0.5 gives (0+3)/2 = 1.5; past the last frame the value 9 is held, so position 3.5
    // gives 9.
    EXPECT_EQ(output, (std::vector<float>{0, 1.5f, 3, 4.5f, 6, 7.5f, 9, 9}));
    // Equal rates: the channel average alone, and no log line.
    const AudioConverter debugging(16000.0, true);
    auto sameRate = makeFloatBuffer({{1, 2}, {3, 4}, {5, 6}}, 16000);
    // Averages (1+3+5)/3 = 3 and (2+4+6)/3 = 4.
    EXPECT_EQ(debugging.resampleBuffer(*sameRate), (std::vector<float>{3, 4}));
    EXPECT_TRUE(logged().empty());
    // Without float channels the linear path cannot read the buffer.
    auto int16 = PCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 32000, 4, false), 10);
    // A four-channel int16 buffer has no float channels, so the linear path fails with
    // failedToCreateBuffer.
    EXPECT_EQ(failureKind([&] { AudioConverter().resampleBuffer(*int16); }), Kind::failedToCreateBuffer);
}

TEST_F(AudioConverterTest, DebugLogsOneLinePerConversionAndNothingWhenOff) {
    // 4800 frames at 48 kHz become 1600 samples; the ratio 16000/48000 is printed at full double
    // precision.
    const auto tone = sine(440, 48000, 4800);
    writeAudioFile(folder / "stereo.wav", FileType::wav, SampleFormat::int16, 48000, {tone, tone});
    {
        const AudioConverter converter(std::nullopt, true);
        converter.resample(tone, 48000);
        converter.resampleBuffer(*makeFloatBuffer({tone, tone}, 48000));
        converter.resampleAudioFile(folder / "stereo.wav");
        // 441 samples at 44.1 kHz give 441 × 16000 / 44100 = 160.
        converter.resample(std::vector<float>(441, 0.1f), 44100);
    }
    EXPECT_EQ(
        logged(),
        (std::vector<std::pair<LogType, std::string>>{
            {LogType::debug, "Audio conversion: 4800 samples → 1600 samples, ratio: 0.3333333333333333"},
            {LogType::debug, "Audio conversion: 4800 samples → 1600 samples, ratio: 0.3333333333333333"},
            {LogType::debug, "Audio conversion: 4800 samples → 1600 samples, ratio: 0.3333333333333333"},
            {LogType::debug, "Audio conversion: 441 samples → 160 samples, ratio: 0.36281179138321995"},
        }));
    // A converter without debugging logs nothing on any path, the four-channel linear path
    // included.
    const size_t before = sink.entries().size();
    const AudioConverter quiet;
    quiet.resample(tone, 48000);
    quiet.resampleBuffer(*makeFloatBuffer({tone, tone, tone, tone}, 48000));
    quiet.resampleAudioFile(folder / "stereo.wav");
    EXPECT_EQ(sink.entries().size(), before);
}

TEST_F(AudioConverterTest, AFileWithoutFramesGivesNothing) {
    // A file opened for writing and closed with no frames; reading it gives nothing and logs
    // nothing.
    AudioFile::openForWriting(folder / "empty.wav", FileType::wav, SampleFormat::int16, 48000, 2).close();
    const AudioConverter converter(std::nullopt, true);
    EXPECT_TRUE(converter.resampleAudioFile(folder / "empty.wav").empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(AudioConverterTest, FileErrorsPassThroughUnchanged) {
    const std::string text = "no audio here";
    // Text bytes named .wav give unsupportedFormat, and a missing file gives fileNotFound; both
    // arrive as AudioFileError unchanged.
    writeBytes(folder / "text.wav", std::as_bytes(std::span(text)));
    struct Case {
        const char* name;
        AudioFileError::Code code;
    };
    for (const Case& c : {Case{"missing.wav", AudioFileError::Code::fileNotFound},
                          Case{"text.wav", AudioFileError::Code::unsupportedFormat}}) {
        try {
            AudioConverter().resampleAudioFile(folder / c.name);
            ADD_FAILURE() << c.name;
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
        }
    }
}

/// A FLAC file of 48 kHz mono noise cut to `fraction` of its bytes, and the signal it was made from.
std::vector<float> writeCutFlac(const std::filesystem::path& path, double fraction) {
    // 240000 frames is 5 s at 48 kHz, written as 16-bit FLAC and then cut to `fraction` of its
    // bytes.
    const auto signal = noise(240000, 31);
    const auto whole = path.parent_path() / ("whole-" + path.filename().string());
    writeAudioFile(whole, FileType::flac, SampleFormat::int16, 48000, {signal});
    auto bytes = readBytes(whole);
    bytes.resize(static_cast<size_t>(bytes.size() * fraction));
    writeBytes(path, bytes);
    return signal;
}

TEST_F(AudioConverterTest, AReadErrorAfterSomeBlocksKeepsTheBlocksReadAndWarns) {
    const auto path = folder / "cut.flac";
    writeCutFlac(path, 0.6);

    // The blocks the file yields before its decoder fails, read the way the converter reads.
    std::vector<float> intact;
    std::string readError;
    {
        AudioFile file = AudioFile::openForReading(path);
        // Blocks of 48000 frames; each successful read must fill a whole block, and the loop ends
        // only on the read error, whose text is kept for the expected log.
        auto block = PCMBuffer::make(file.processingFormat(), 48000);
        try {
            for (;;) {
                file.read(*block);
                ASSERT_EQ(block->frameLength(), 48000u);
                intact.insert(intact.end(), block->floatChannelData()[0],
                              block->floatChannelData()[0] + 48000);
            }
        } catch (const AudioFileError& error) {
            readError = error.what();
        }
    }
    // At least one block but not the whole file, so the cut falls part way through.
    ASSERT_GE(intact.size(), 48000u);
    ASSERT_LT(intact.size(), 240000u);

    const AudioConverter converter;
    std::vector<float> samples;
    {
        CapturedFileDescriptor stderrCapture(2);  // the warning is mirrored to standard error
        samples = converter.resampleAudioFile(path);
    }
    // The result equals resampling only the intact frames.
    EXPECT_EQ(samples, converter.resample(intact, 48000));
    // The warning gives frames read, total frames, the path and the decoder's error text.
    EXPECT_EQ(logged(), (std::vector<std::pair<LogType, std::string>>{
                            {LogType::error, "Read error after " + std::to_string(intact.size()) +
                                                 " of 240000 frames of " + path.string() + ": " + readError +
                                                 "; continuing with the audio read so far"}}));
}

TEST_F(AudioConverterTest, AFailingFirstReadRaisesTheReadError) {
    const auto path = folder / "stub.flac";
    // Cut to a tenth of its bytes, the file fails on the first read, so the error is raised and
    // nothing logged.
    writeCutFlac(path, 0.1);
    try {
        AudioConverter().resampleAudioFile(path);
        FAIL() << "no error";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.code(), AudioFileError::Code::readFailed);
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(AudioConverterTest, SampleBuffers) {
    const AudioConverter converter;
    // 48 kHz stereo 16-bit interleaved, as capture delivers it.
    const auto format = *AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 48000, 2, true);
    // 4800 frames × 2 channels × 2 bytes = 19200 bytes.
    std::vector<std::byte> bytes(4800 * 4);
    auto* values = reinterpret_cast<int16_t*>(bytes.data());
    const auto tone = sine(1000, 48000, 4800, 0.5f);
    for (size_t i = 0; i < 4800; ++i)
        values[2 * i] = values[2 * i + 1] = static_cast<int16_t>(tone[i] * 32767);
    const SampleBuffer sampleBuffer(format.streamDescription(), 4800, bytes);

    // The extracted buffer keeps the capture format and its bytes exactly.
    auto buffer = converter.extractAVAudioPCMBuffer(sampleBuffer);
    EXPECT_EQ(buffer->format(), format);
    EXPECT_EQ(buffer->frameLength(), 4800u);
    EXPECT_EQ(std::memcmp(buffer->bufferData(0), bytes.data(), bytes.size()), 0);
    const auto samples = converter.resampleSampleBuffer(sampleBuffer);
    // 4800 frames at 48 kHz give 1600 samples at 16 kHz.
    EXPECT_EQ(samples.size(), 1600u);
    EXPECT_NEAR(toneAmplitude(std::span(samples).subspan(160, 1280), 1000, 16000), 0.5, 0.005);

    auto description24 = format.streamDescription();
    description24.bitsPerChannel = 24;
    description24.bytesPerFrame = description24.bytesPerPacket = 6;
    // No description gives sampleBufferFormatMissing; the 24-bit description gives
    // failedToCreateSourceFormat.
    EXPECT_EQ(failureKind([&] { converter.resampleSampleBuffer(SampleBuffer(std::nullopt, 4800, bytes)); }),
              Kind::sampleBufferFormatMissing);
    EXPECT_EQ(failureKind([&] { converter.resampleSampleBuffer(SampleBuffer(description24, 4800, bytes)); }),
              Kind::failedToCreateSourceFormat);
    try {
        // 4801 frames are claimed while the bytes hold 4800, so the copy fails and its status is
        // carried in the error.
        converter.resampleSampleBuffer(SampleBuffer(format.streamDescription(), 4801, bytes));
        FAIL() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), Kind::sampleBufferCopyFailed);
        EXPECT_EQ(error.status(), SampleBuffer::errorInvalidSampleData);
    }
    // An empty sample buffer converts to nothing.
    EXPECT_TRUE(converter.resampleSampleBuffer(SampleBuffer(format.streamDescription(), 0, {})).empty());
}

TEST_F(AudioConverterTest, AChannelChangeTheConverterCannotMakeFails) {
    const auto threeChannels = *AudioFormat::standard(16000, 3);
    // A three-channel target: stereo input cannot be converted to it, giving
    // failedToCreateConverter.
    const AudioConverter converter(threeChannels);
    EXPECT_EQ(failureKind([&] {
                  converter.resampleBuffer(*makeFloatBuffer({{1}, {2}}, 16000));
              }),
              Kind::failedToCreateConverter);
}

TEST_F(AudioConverterTest, ErrorMessages) {
    struct Case {
        AudioConverterError error;
        Kind kind;
        const char* message;
    };
    // A null exception gives "Unknown error"; otherwise the exception's what() text is used.
    const Case cases[] = {
        {AudioConverterError::conversionFailed(nullptr), Kind::conversionFailed,
         "Audio conversion failed: Unknown error"},
        {AudioConverterError::conversionFailed(std::make_exception_ptr(std::runtime_error("no room"))),
         Kind::conversionFailed, "Audio conversion failed: no room"},
        {AudioConverterError::sampleBufferCopyFailed(-12737), Kind::sampleBufferCopyFailed,
         "Failed to copy samples from CMSampleBuffer (status: -12737)"},
        {AudioConverterError::failedToCreateConverter(), Kind::failedToCreateConverter,
         "Failed to create audio converter"},
        {AudioConverterError::failedToCreateBuffer(), Kind::failedToCreateBuffer,
         "Failed to create conversion buffer"},
        {AudioConverterError::sampleBufferFormatMissing(), Kind::sampleBufferFormatMissing,
         "Sample buffer is missing a valid audio format description."},
        {AudioConverterError::failedToCreateSourceFormat(), Kind::failedToCreateSourceFormat,
         "Failed to create a source audio format description for CMSampleBuffer."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_STREQ(c.error.what(), c.message);
        // The same text is reachable through the Error base.
        const Error& base = c.error;
        EXPECT_EQ(base.message(), c.message);
    }
}

TEST_F(AudioConverterTest, OneConverterServesSeveralThreadsAtOnce) {
    const AudioConverter converter;
    const auto input = noise(44100, 77);
    // The expected result is computed before any thread starts; each thread writes only its own
    // slot, and the jthreads join when the block ends.
    const auto expected = converter.resample(input, 44100);
    std::vector<std::vector<float>> results(4);
    {
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] { result = converter.resample(input, 44100); });
        }
    }
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST_F(AudioConverterTest, NonFiniteSamplesBecomeZeroWithOneWarningPerCall) {
    const AudioConverter converter;
    const auto tone = sine(440, 48000, 48000, 0.5f);
    auto dirty = tone;
    auto zeroed = tone;
    // NaN at 100, +inf at 20000 and -inf at 30000; the zeroed copy holds 0 at each.
    for (const auto& [index, bad] : {std::pair{size_t{100}, std::numeric_limits<float>::quiet_NaN()},
                                     std::pair{size_t{20000}, std::numeric_limits<float>::infinity()},
                                     std::pair{size_t{30000}, -std::numeric_limits<float>::infinity()}}) {
        dirty[index] = bad;
        zeroed[index] = 0.0f;
    }
    struct Case {
        const char* name;
        std::function<std::vector<float>(const std::vector<float>&)> convert;
        int replaced;  // samples, of every channel
    };
    // Each file case is converted twice, with dirty and zeroed audio, so the counter gives every
    // file a new name.
    int files = 0;
    const Case cases[] = {
        {"samples at the target rate", [&](const auto& x) { return converter.resample(x, 16000); }, 3},
        {"samples at 48 kHz", [&](const auto& x) { return converter.resample(x, 48000); }, 3},
        {"buffer in the target format",
         [&](const auto& x) { return converter.resampleBuffer(*makeFloatBuffer({x}, 16000)); }, 3},
        {"stereo buffer at 48 kHz",
         [&](const auto& x) {
             // The samples fill both channels, so six replacements are counted.
             return converter.resampleBuffer(*makeFloatBuffer({x, x}, 48000));
         },
         6},
        {"float file at 48 kHz",
         [&](const auto& x) {
             const auto file = folder / ("file" + std::to_string(files++) + ".wav");
             writeAudioFile(file, FileType::wav, SampleFormat::float32, 48000, {x});
             return converter.resampleAudioFile(file);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting entries first isolates the messages of this case.
        const auto before = logged().size();
        const auto converted = c.convert(dirty);
        auto messages = logged();
        messages.erase(messages.begin(), messages.begin() + static_cast<long>(before));
        EXPECT_EQ(messages, (std::vector<std::pair<LogType, std::string>>{
                                {LogType::error, "Replaced " + std::to_string(c.replaced) +
                                                     " non-finite audio samples with 0"}}));
        // Exactly what the audio with zeros in their place gives, and nothing more logged for it.
        EXPECT_EQ(converted, c.convert(zeroed));
        // Converting the zeroed audio logs nothing further.
        EXPECT_EQ(logged().size(), before + 1);
    }
}

}  // namespace
}  // namespace tessaphone
