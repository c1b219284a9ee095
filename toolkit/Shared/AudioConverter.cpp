/*
 * Converts audio from float arrays, PCM buffers, files and sample buffers into mono 32-bit float
 * samples at a target rate, which is 16000 Hz unless another is given. The resampling entry points
 * pass samples through FiniteAudio, which replaces non-finite values with zero and reports them.
 * They then either copy channel 0 when the format already matches, or go through convertBuffer.
 * convertBuffer hands the whole input to a FormatConverter in one pull and drains it until end of
 * stream; inputs with three or more channels bypass it for an averaging, linearly interpolating
 * resampler. Files are read block by block, each block is reduced to mono and gathered into one
 * growing buffer, and a single rate conversion follows.
 */
#include "toolkit/Shared/AudioConverter.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/FormatConverter.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Shared/AudioConverterError.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"

namespace tessaphone {

using platform::audio::AudioCommonFormat;
using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::FormatConverter;
using platform::audio::PCMBuffer;
using platform::audio::SampleBuffer;
using platform::text::swiftDescription;

namespace {

// Size of each extra output buffer used while draining the converter after the first pull.
constexpr uint32_t drainFrames = 4096;
// Lower bound on the block size used for file reads. A block is one second of frames or 4096
// frames, whichever is larger, so 8000 Hz gives 8000 and 2000 Hz gives 4096.
constexpr int64_t minimumBlockFrames = 4096;
/// At most this many samples are reserved up front for a file: a damaged
/// header may announce far more frames than the file holds.
constexpr int64_t maximumReservedSamples = int64_t{1} << 26;

// Non-interleaved mono float32 at the given rate. Each caller turns an empty result into an error.
std::optional<AudioFormat> monoFloat(double sampleRate) {
    return AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
}

// Used by both constructors, so an unacceptable target rate fails when the converter is built
// rather than at first use.
AudioFormat defaultTarget(double sampleRate) {
    auto format = monoFloat(sampleRate);
    if (!format) {
        throw std::invalid_argument("AudioConverter needs a positive, finite target sample rate, not " +
                                    swiftDescription(sampleRate));
    }
    return *format;
}

/// An input block that hands `buffer` over on its first call and answers
/// end-of-stream on every later call.
FormatConverter::InputBlock handOverOnce(const PCMBuffer& buffer, std::atomic<bool>& handedOver) {
    // The converter only borrows the buffer within this operation: a non-owning pointer.
    std::shared_ptr<const PCMBuffer> borrowed(std::shared_ptr<const PCMBuffer>(), &buffer);
    // exchange sets the flag and returns its previous value, so only the first request receives
    // the buffer. The first convert call and the drain loop share one flag, so the drain pulls see
    // end of stream. The block captures the flag by reference, and the borrowed buffer has no
    // owner, so both must outlive every convert call.
    return [borrowed, &handedOver](uint32_t) -> FormatConverter::InputResult {
        if (handedOver.exchange(true)) return {FormatConverter::InputStatus::endOfStream, nullptr};
        return {FormatConverter::InputStatus::haveData, borrowed};
    };
}

void appendChannel0(const PCMBuffer& buffer, std::vector<float>& result) {
    const float* const* channels = buffer.floatChannelData();
    // A buffer without float channel data, or with no frames, adds nothing. Only channel 0 is
    // kept, and any other channels are dropped.
    if (channels == nullptr || buffer.frameLength() == 0) return;
    result.insert(result.end(), channels[0], channels[0] + buffer.frameLength());
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat ? *targetFormat : defaultTarget(16000)),
      debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(defaultTarget(sampleRate)), debug_(debug) {}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    // All four properties must match exactly. Any difference, such as interleaving alone, sends
    // the buffer through conversion.
    return format.sampleRate() == targetFormat_.sampleRate() &&
           format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const PCMBuffer& buffer) const {
    std::vector<float> samples;
    appendChannel0(buffer, samples);
    return samples;
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    FiniteAudio::Replaced zeroed;
    const auto cleaned = FiniteAudio::finiteCopy(buffer, zeroed);
    // When finiteCopy yields nothing, the original buffer is used as it is. The count of zeroed
    // samples starts here, and the output's count is added before one report.
    const PCMBuffer& input = cleaned ? *cleaned : buffer;
    auto result =
        isTargetFormat(input.format()) ? extractFloatArray(input) : convertBuffer(input, targetFormat_);
    zeroed += FiniteAudio::zeroNonFinite(result);
    FiniteAudio::reportZeroed(zeroed, logger_);
    return result;
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    // Empty input returns at once, without building a format or a converter.
    if (samples.empty()) return {};
    std::vector<float> storage;
    const auto input = FiniteAudio::finite(samples, storage, logger_);
    // The rates are compared as exact doubles, so a rate such as 16000.5 is still converted.
    if (sampleRate == targetFormat_.sampleRate()) return std::vector<float>(input.begin(), input.end());
    return resampleWithAVAudio(input, sampleRate, targetFormat_.sampleRate());
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double from,
                                                       double to) const {
    auto sourceFormat = monoFloat(from);
    if (!sourceFormat) throw AudioConverterError::failedToCreateSourceFormat();
    // PCM buffer frame counts are 32-bit, so longer arrays are refused.
    if (samples.size() > UINT32_MAX) throw AudioConverterError::failedToCreateBuffer();
    const auto count = static_cast<uint32_t>(samples.size());
    auto buffer = PCMBuffer::make(*sourceFormat, count);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(count);
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    auto outputFormat = monoFloat(to);
    if (!outputFormat) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(*buffer, *outputFormat);
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const AudioFormat& format) const {
    // Buffers with three or more channels go to linearResample; mono and stereo use the format
    // converter.
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);

    auto converter = FormatConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(FormatConverter::SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(FormatConverter::maximumQuality);

    // Sized for the whole output in one pull. For example, 1000 frames from 48000 Hz to 16000 Hz
    // give ceil(333.3) = 334.
    const double capacity = std::ceil(format.sampleRate() / buffer.format().sampleRate() *
                                      static_cast<double>(buffer.frameLength()));
    // The negated test also rejects NaN and infinity, such as those that a zero input rate
    // produces.
    if (!(capacity >= 0 && capacity <= UINT32_MAX)) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> result;
    result.reserve(static_cast<size_t>(capacity));

    std::atomic<bool> handedOver{false};
    const FormatConverter::InputBlock inputBlock = handOverOnce(buffer, handedOver);

    auto output = PCMBuffer::make(format, static_cast<uint32_t>(capacity));
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    std::exception_ptr error;
    // The first pull receives the entire input. Frames the converter holds back are collected by
    // the drain loop below.
    if (converter->convert(*output, error, inputBlock) == FormatConverter::OutputStatus::error) {
        throw AudioConverterError::conversionFailed(error);
    }
    appendChannel0(*output, result);

    // Every later pull finds the flag already set, so the input block answers end of stream. The
    // converter then flushes its remaining frames in 4096-frame buffers until it reports end of
    // stream itself.
    for (;;) {
        auto drain = PCMBuffer::make(format, drainFrames);
        if (!drain) throw AudioConverterError::failedToCreateBuffer();
        const auto status = converter->convert(*drain, error, inputBlock);
        if (status == FormatConverter::OutputStatus::error)
            throw AudioConverterError::conversionFailed(error);
        appendChannel0(*drain, result);
        if (status == FormatConverter::OutputStatus::endOfStream) break;
    }

    if (debug_) {
        const double ratio = static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " + swiftDescription(ratio));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const AudioFormat& format) const {
    const float* const* channels = buffer.floatChannelData();
    if (channels == nullptr) throw AudioConverterError::failedToCreateBuffer();
    const uint32_t n = buffer.frameLength();
    const uint32_t channelCount = buffer.format().channelCount();

    std::vector<float> mono(n);
    // Each mono frame is the mean of all channels. Equal rates return here, without interpolation.
    const float scale = 1.0f / static_cast<float>(channelCount);
    for (uint32_t i = 0; i < n; ++i) {
        float sum = 0;
        for (uint32_t channel = 0; channel < channelCount; ++channel)
            sum += channels[channel][i];
        mono[i] = scale * sum;
    }

    const double inputRate = buffer.format().sampleRate();
    const double outputRate = format.sampleRate();
    if (inputRate == outputRate) return mono;

    const double ratio = inputRate / outputRate;
    // The output length is truncated: 48000 frames from 48000 Hz to 16000 Hz give 16000, and 10
    // frames give 3.
    const auto outputCount = static_cast<int64_t>(static_cast<double>(n) / ratio);
    std::vector<float> output(static_cast<size_t>(std::max<int64_t>(outputCount, 0)));
    for (size_t i = 0; i < output.size(); ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto index = static_cast<int64_t>(position);
        const auto frac = static_cast<float>(position - static_cast<double>(index));
        // Interpolates between neighbouring input frames. For example, position 2.25 gives 0.75 *
        // mono[2] + 0.25 * mono[3]. The last input frame is copied as it is, and positions past
        // the end become 0.
        if (index < int64_t{n} - 1) {
            output[i] = (1 - frac) * mono[index] + mono[index + 1] * frac;
        } else if (index < int64_t{n}) {
            output[i] = mono[index];
        } else {
            output[i] = 0;
        }
    }

    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channelCount) + " channels → mono, " +
                      swiftDescription(inputRate) + "Hz → " + swiftDescription(outputRate) + "Hz");
    }
    return output;
}

std::vector<float> AudioConverter::extractMonoFloat32(const PCMBuffer& buffer) const {
    // An empty buffer returns before any converter is made.
    if (buffer.frameLength() == 0) return {};
    const AudioFormat& format = buffer.format();
    // Already mono, non-interleaved float32, so channel 0 is copied directly.
    if (format.channelCount() == 1 && !format.isInterleaved() &&
        format.commonFormat() == AudioCommonFormat::pcmFormatFloat32) {
        return extractFloatArray(buffer);
    }
    auto monoFormat = monoFloat(format.sampleRate());
    if (!monoFormat) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = FormatConverter::make(format, *monoFormat);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    // Only the channel layout and sample type change, not the rate, so an output as large as the
    // input's capacity takes the whole result in one convert call.
    auto output = PCMBuffer::make(*monoFormat, buffer.frameCapacity());
    if (!output) throw AudioConverterError::failedToCreateBuffer();

    std::atomic<bool> handedOver{false};
    std::exception_ptr error;
    if (converter->convert(*output, error, handOverOnce(buffer, handedOver)) ==
        FormatConverter::OutputStatus::error) {
        throw AudioConverterError::conversionFailed(error);
    }
    return extractFloatArray(*output);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    AudioFile file = AudioFile::openForReading(url);
    const AudioFormat format = file.processingFormat();
    const double sampleRate = format.sampleRate();
    // A negative reported length counts as zero when sizing the first buffer.
    const int64_t length = std::max<int64_t>(file.length(), 0);

    // The mono samples are gathered straight into the buffer that
    // resampleWithAVAudio would copy them into, which saves a copy of the whole signal.
    auto monoFormat = monoFloat(sampleRate);
    if (!monoFormat) throw AudioConverterError::failedToCreateSourceFormat();
    // Reserves the file's announced length up to 2^26 frames; append grows the buffer if more
    // frames arrive.
    auto mono = PCMBuffer::make(*monoFormat, static_cast<uint32_t>(std::min(length, maximumReservedSamples)));
    if (!mono) throw AudioConverterError::failedToCreateBuffer();
    auto append = [&](const std::vector<float>& samples) {
        // Summed in 64 bits, so the comparison with UINT32_MAX happens before any 32-bit
        // wraparound.
        const uint64_t needed = uint64_t{mono->frameLength()} + samples.size();
        if (needed > UINT32_MAX) throw AudioConverterError::failedToCreateBuffer();
        if (needed > mono->frameCapacity()) {
            // Capacity doubles, is capped at UINT32_MAX, and is never less than needed. For
            // example, capacity 1000 holding 900 frames, appending 1500, gives max(2400, 2000) =
            // 2400.
            const uint64_t capacity = std::max<uint64_t>(
                needed, std::min<uint64_t>(2 * uint64_t{mono->frameCapacity()}, UINT32_MAX));
            auto larger = PCMBuffer::make(*monoFormat, static_cast<uint32_t>(capacity));
            if (!larger) throw AudioConverterError::failedToCreateBuffer();
            std::copy_n(mono->floatChannelData()[0], mono->frameLength(), larger->floatChannelData()[0]);
            larger->setFrameLength(mono->frameLength());
            mono = std::move(larger);
        }
        std::copy(samples.begin(), samples.end(), mono->floatChannelData()[0] + mono->frameLength());
        mono->setFrameLength(static_cast<uint32_t>(needed));
    };

    // One second of frames per read, with at least 4096 frames.
    const int64_t blockFrames = std::max(minimumBlockFrames, static_cast<int64_t>(sampleRate));
    if (blockFrames > int64_t{UINT32_MAX}) throw AudioConverterError::failedToCreateBuffer();
    std::shared_ptr<PCMBuffer> block;
    int64_t framesRead = 0;
    while (file.framePosition() < file.length()) {
        // The last block is shortened to the frames still left in the file.
        const auto capacity =
            static_cast<uint32_t>(std::min(file.length() - file.framePosition(), blockFrames));
        // One buffer serves every block; it is only made again should a block need more room.
        if (!block || block->frameCapacity() < capacity) block = PCMBuffer::make(format, capacity);
        if (!block) throw AudioConverterError::failedToCreateBuffer();
        try {
            file.read(*block, capacity);
        } catch (const std::exception& error) {
            // A failure on the first block propagates. After that, the audio already gathered is
            // kept and returned.
            if (framesRead == 0) throw;
            logger_.warning("Read error after " + std::to_string(framesRead) + " of " +
                            std::to_string(length) + " frames of " + url.string() + ": " + error.what() +
                            "; continuing with the audio read so far");
            break;
        }
        // A read that yields no frames ends the loop, even if the reported position is still short
        // of the length.
        if (block->frameLength() == 0) break;
        framesRead += block->frameLength();
        append(extractMonoFloat32(*block));
    }

    if (mono->frameLength() == 0) return {};
    // Non-finite values are zeroed once, on the gathered mono samples, before any rate conversion.
    FiniteAudio::reportZeroed(FiniteAudio::zeroNonFinite(*mono), logger_);
    // An exact rate comparison; equal rates copy the gathered samples without conversion.
    if (sampleRate != targetFormat_.sampleRate()) {
        // resampleWithAVAudio from the file's rate to the target rate, on the gathered buffer.
        auto outputFormat = monoFloat(targetFormat_.sampleRate());
        if (!outputFormat) throw AudioConverterError::failedToCreateSourceFormat();
        return convertBuffer(*mono, *outputFormat);
    }
    return extractFloatArray(*mono);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
    auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    // Zeroes non-finite values in the freshly made buffer in place. The result always goes through
    // convertBuffer, even when its format already matches the target.
    auto zeroed = FiniteAudio::zeroNonFinite(*buffer);
    auto result = convertBuffer(*buffer, targetFormat_);
    zeroed += FiniteAudio::zeroNonFinite(result);
    FiniteAudio::reportZeroed(zeroed, logger_);
    return result;
}

std::shared_ptr<PCMBuffer> AudioConverter::extractAVAudioPCMBuffer(const SampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description) throw AudioConverterError::sampleBufferFormatMissing();
    auto format = AudioFormat::make(*description);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const int64_t count = sampleBuffer.numSamples();
    // The count must fit the 32-bit signed count that copyPCMData takes.
    if (count < 0 || count > INT32_MAX) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = PCMBuffer::make(*format, static_cast<uint32_t>(count));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<uint32_t>(count));
    // A sample buffer with no samples skips the copy and yields an empty PCM buffer.
    if (count > 0) {
        const int32_t status = sampleBuffer.copyPCMData(0, static_cast<int32_t>(count), *buffer);
        if (status != SampleBuffer::noErr) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

}  // namespace tessaphone
