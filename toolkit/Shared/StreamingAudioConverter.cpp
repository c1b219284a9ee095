/*
 * Converts a stream of audio buffers to mono float32 at a fixed rate, keeping one format converter
 * alive across calls so resampling state carries over from one buffer to the next. Each convert
 * overload turns its input into a PCM buffer and then, under the mutex, hands it to convertLocked,
 * which drains and rebuilds the converter when the input format changes. finish drains whatever
 * the converter still holds, and reset throws it away. Non-finite samples are zeroed on the way in
 * and on the way out, and the count is logged.
 */
#include "toolkit/Shared/StreamingAudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/audio/AudioCommonFormat.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/AudioConverterError.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"

namespace tessaphone {

using platform::audio::AudioCommonFormat;
using platform::audio::AudioFormat;
using platform::audio::FormatConverter;
using platform::audio::PCMBuffer;

namespace {

/// Output frames asked of the converter at a time.
constexpr uint32_t outputFrames = 4096;

// make gives nothing for a rate it cannot use, such as zero, a negative rate or a non-finite one;
// that becomes invalid_argument here, so such a converter is never constructed.
AudioFormat monoTarget(double sampleRate) {
    auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
    if (!format) {
        throw std::invalid_argument("StreamingAudioConverter needs a positive, finite target sample rate, not " +
                                    platform::text::swiftDescription(sampleRate));
    }
    return *format;
}

void appendChannel0(const PCMBuffer& buffer, std::vector<float>& result) {
    const float* const* channels = buffer.floatChannelData();
    // Only channel 0 is copied; a buffer without float channel data or with no frames adds
    // nothing.
    if (channels == nullptr || buffer.frameLength() == 0) return;
    result.insert(result.end(), channels[0], channels[0] + buffer.frameLength());
}

/// Runs the converter until it asks for input the block does not have (or the stream ended),
/// appending what it delivers through `output` (made when null).
void drain(FormatConverter& converter, const AudioFormat& format, const FormatConverter::InputBlock& input,
           std::shared_ptr<PCMBuffer>& output, std::vector<float>& result) {
    // The output buffer is made once and stored through the caller's member, so later drains reuse
    // it.
    if (!output) output = PCMBuffer::make(format, outputFrames);
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    for (;;) {
        std::exception_ptr error;
        const auto status = converter.convert(*output, error, input);
        // An error status throws; any other status first appends whatever the converter wrote into
        // output this round.
        if (status == FormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendChannel0(*output, result);
        // haveData means the output buffer filled and more may follow; any other status, such as
        // no input right now or the end of the stream, ends the loop.
        if (status != FormatConverter::OutputStatus::haveData) return;
    }
}

}  // namespace

StreamingAudioConverter::StreamingAudioConverter(double sampleRate)
    : logger_("AudioConverter"), targetFormat_(monoTarget(sampleRate)) {}

StreamingAudioConverter::~StreamingAudioConverter() = default;

bool StreamingAudioConverter::isTargetFormat(const AudioFormat& format) const {
    // Interleaving is compared as well; a mono float32 buffer at the target rate matches, skips
    // the converter and passes through unchanged.
    return format.sampleRate() == targetFormat_.sampleRate() &&
           format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> StreamingAudioConverter::convert(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    return convertLocked(buffer);
}

std::vector<float> StreamingAudioConverter::convert(std::span<const float> samples,
                                                    std::optional<double> sampleRate) {
    // Empty input returns before taking the lock, so it neither drains the converter nor changes
    // the recorded input format.
    if (samples.empty()) return {};
    // Without a rate the samples are taken to be at the target rate already, which makes them pass
    // straight through.
    auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32,
                                    sampleRate.value_or(targetFormat_.sampleRate()), 1, false);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    // Frame counts are 32-bit, so more than UINT32_MAX samples cannot fit in one buffer.
    if (samples.size() > UINT32_MAX) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    // The buffer is built before locking; only the converter state needs the mutex.
    std::lock_guard lock(mutex_);
    return convertLocked(*buffer);
}

std::vector<float> StreamingAudioConverter::convert(const platform::audio::SampleBuffer& sampleBuffer) {
    // Extraction happens before locking and uses its own AudioConverter rather than the streaming
    // state.
    const auto buffer = AudioConverter(targetFormat_).extractAVAudioPCMBuffer(sampleBuffer);
    std::lock_guard lock(mutex_);
    return convertLocked(*buffer);
}

std::vector<float> StreamingAudioConverter::convertLocked(const PCMBuffer& buffer) {
    std::vector<float> result;
    // An empty buffer returns nothing and leaves the format and the converter untouched.
    if (buffer.frameLength() == 0) return result;
    // A format change first drains the old converter into result, so its tail comes before the new
    // format's samples in the same output.
    if (inputFormat_ && *inputFormat_ != buffer.format()) finishLocked(result);
    if (!inputFormat_) {
        if (!isTargetFormat(buffer.format())) {
            auto converter = FormatConverter::make(buffer.format(), targetFormat_);
            if (!converter) throw AudioConverterError::failedToCreateConverter();
            converter->setSampleRateConverterAlgorithm(FormatConverter::SampleRateConverterAlgorithm::mastering);
            converter->setSampleRateConverterQuality(FormatConverter::maximumQuality);
            converter_ = std::move(converter);
        }
        inputFormat_ = buffer.format();
    }

    // finiteCopy counts replaced samples in zeroed; when it returns a copy, that copy is converted
    // in place of the original buffer.
    FiniteAudio::Replaced zeroed;
    const auto cleaned = FiniteAudio::finiteCopy(buffer, zeroed);
    const PCMBuffer& input = cleaned ? *cleaned : buffer;
    if (!converter_) {
        appendChannel0(input, result);
    } else {
        // The converter only borrows the buffer: it is used up before this call returns.
        std::shared_ptr<const PCMBuffer> borrowed(std::shared_ptr<const PCMBuffer>(), &input);
        bool handedOver = false;
        // Hands the buffer over once and then reports noDataNow, so drain returns after the
        // converter has used the buffer and keeps its resampling tail for the next call instead of
        // flushing it.
        const FormatConverter::InputBlock block = [&](uint32_t) -> FormatConverter::InputResult {
            if (handedOver) return {FormatConverter::InputStatus::noDataNow, nullptr};
            handedOver = true;
            return {FormatConverter::InputStatus::haveData, borrowed};
        };
        try {
            drain(*converter_, targetFormat_, block, output_, result);
        } catch (...) {
            converter_.reset();
            inputFormat_.reset();
            throw;
        }
    }
    // The converter's output is checked as well, and both counts are reported together once per
    // call.
    zeroed += FiniteAudio::zeroNonFinite(result);
    FiniteAudio::reportZeroed(zeroed, logger_);
    return result;
}

std::vector<float> StreamingAudioConverter::finish() {
    std::lock_guard lock(mutex_);
    std::vector<float> result;
    finishLocked(result);
    FiniteAudio::reportZeroed(FiniteAudio::zeroNonFinite(result), logger_);
    return result;
}

void StreamingAudioConverter::finishLocked(std::vector<float>& result) {
    // Moved out first so converter_ and inputFormat_ are cleared even when draining throws.
    auto converter = std::move(converter_);
    inputFormat_.reset();
    if (!converter) return;
    // endOfStream makes the converter flush the samples it still holds.
    const FormatConverter::InputBlock ended = [](uint32_t) -> FormatConverter::InputResult {
        return {FormatConverter::InputStatus::endOfStream, nullptr};
    };
    drain(*converter, targetFormat_, ended, output_, result);
}

// Unlike finish, samples still held by the converter are thrown away rather than returned.
void StreamingAudioConverter::reset() {
    std::lock_guard lock(mutex_);
    converter_.reset();
    inputFormat_.reset();
}

}  // namespace tessaphone
