/*
 * Converts PCM between formats by pulling input through the caller's block and passing it through
 * a fixed pipeline. Each step decodes up to 8192 input frames into float planes, down-mixes to
 * mono for a mono output, and resamples when the rates differ. The result waits in staging planes
 * until it is encoded into the caller's output buffer. State keeps what lives between convert
 * calls: the input buffer still being read, the staged frames not yet delivered, and the resampler
 * with its tail. convert drains staged audio before it converts more input, and asks the block for
 * input only when nothing is pending.
 */
#include "platform/audio/FormatConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/audio/AudioResampler.hpp"
#include "platform/audio/FormatConverterError.hpp"

namespace platform::audio {

namespace {

/// Input frames converted in one step (bounds the scratch memory).
constexpr uint32_t stepFrames = 8192;

using Planes = std::vector<std::vector<float>>;

/// Frames [first, first + count) of one channel of a buffer, as floats (samples × scale).
template <class Sample>
void decodeChannel(const PCMBuffer& buffer, uint32_t channel, uint32_t first, uint32_t count, float scale,
                   float* target) {
    const AudioFormat& format = buffer.format();
    const uint32_t stride = buffer.stride();
    // Interleaved audio sits in buffer 0, with the channel as an offset and a stride of the
    // channel count. Non-interleaved audio has one buffer per channel and a stride of 1. Example:
    // for stereo interleaved, channel 1 with first 10 starts at element 10 × 2 + 1 = 21.
    const auto* data =
        reinterpret_cast<const Sample*>(buffer.bufferData(format.isInterleaved() ? 0 : channel));
    const Sample* source = data + size_t{first} * stride + (format.isInterleaved() ? channel : 0);
    // Only non-interleaved Float32 is copied as bytes. Every other layout or type goes through the
    // per-sample loop, which for Float64 just narrows to float.
    if constexpr (std::is_same_v<Sample, float>) {
        if (stride == 1) {
            std::memcpy(target, source, size_t{count} * sizeof(float));
            return;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        target[i] = static_cast<float>(source[size_t{i} * stride]) * scale;
}

// Picks the decoder by sample type, with the scale that maps the integer range to [-1, 1): Int16
// by 1/32768, Int32 by 1/2^31. An otherFormat buffer leaves the target untouched.
void decode(const PCMBuffer& buffer, uint32_t channel, uint32_t first, uint32_t count, float* target) {
    switch (buffer.format().commonFormat()) {
        case AudioCommonFormat::pcmFormatFloat32:
            decodeChannel<float>(buffer, channel, first, count, 1.0f, target);
            break;
        case AudioCommonFormat::pcmFormatFloat64:
            decodeChannel<double>(buffer, channel, first, count, 1.0f, target);
            break;
        case AudioCommonFormat::pcmFormatInt16:
            decodeChannel<int16_t>(buffer, channel, first, count, 1.0f / 32768.0f, target);
            break;
        case AudioCommonFormat::pcmFormatInt32:
            decodeChannel<int32_t>(buffer, channel, first, count, 1.0f / 2147483648.0f, target);
            break;
        case AudioCommonFormat::otherFormat:
            break;
    }
}

template <class Sample>
Sample encodeSample(float value) {
    if constexpr (std::is_same_v<Sample, float>) {
        return value;
    } else if constexpr (std::is_same_v<Sample, double>) {
        return value;
    } else if constexpr (std::is_same_v<Sample, int16_t>) {
        // NaN fails the self-comparison and becomes 0. Scaling then rounds to nearest and clips:
        // 0.5 gives 16384, 1.0 gives 32768, which clips to 32767, and -1.0 gives -32768.
        if (!(value == value)) return 0;
        const float scaled = std::nearbyint(value * 32768.0f);
        return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    } else {
        if (!(value == value)) return 0;
        // Done in double because float cannot hold 2147483647 exactly; 1.0 scales to 2^31 and
        // clips to 2147483647.
        const double scaled = std::nearbyint(static_cast<double>(value) * 2147483648.0);
        return static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    }
}

template <class Sample>
void encodeChannel(PCMBuffer& buffer, uint32_t channel, uint32_t first, uint32_t count, const float* source) {
    const AudioFormat& format = buffer.format();
    const uint32_t stride = buffer.stride();
    auto* data = reinterpret_cast<Sample*>(buffer.bufferData(format.isInterleaved() ? 0 : channel));
    Sample* target = data + size_t{first} * stride + (format.isInterleaved() ? channel : 0);
    if constexpr (std::is_same_v<Sample, float>) {
        if (stride == 1) {
            std::memcpy(target, source, size_t{count} * sizeof(float));
            return;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        target[size_t{i} * stride] = encodeSample<Sample>(source[i]);
}

// Mirror of decode: the output buffer's sample type picks the encoder, and float outputs are
// written without scaling.
void encode(PCMBuffer& buffer, uint32_t channel, uint32_t first, uint32_t count, const float* source) {
    switch (buffer.format().commonFormat()) {
        case AudioCommonFormat::pcmFormatFloat32:
            encodeChannel<float>(buffer, channel, first, count, source);
            break;
        case AudioCommonFormat::pcmFormatFloat64:
            encodeChannel<double>(buffer, channel, first, count, source);
            break;
        case AudioCommonFormat::pcmFormatInt16:
            encodeChannel<int16_t>(buffer, channel, first, count, source);
            break;
        case AudioCommonFormat::pcmFormatInt32:
            encodeChannel<int32_t>(buffer, channel, first, count, source);
            break;
        case AudioCommonFormat::otherFormat:
            break;
    }
}

}  // namespace

struct FormatConverter::State {
    // decoded is sized once to a full step for every input channel. staged starts with empty
    // planes that reserveStaged grows and never shrinks.
    State(const AudioFormat& input, const AudioFormat& output)
        : inputFormat(input),
          outputFormat(output),
          workChannels(std::min(input.channelCount(), output.channelCount())),
          decoded(input.channelCount(), std::vector<float>(stepFrames)),
          staged(workChannels) {}

    AudioFormat inputFormat;
    AudioFormat outputFormat;
    SampleRateConverterAlgorithm algorithm = SampleRateConverterAlgorithm::normal;
    int quality = maximumQuality;
    // Examples: 6 → 1 and 1 → 2 both work on 1 channel, and 2 → 2 works on 2. So resampling runs
    // on mono whenever either side is mono.
    uint32_t workChannels;  // channels between the channel mix and the output's channel copy

    std::optional<AudioResampler> resampler;   // made on first use when the rates differ
    std::shared_ptr<const PCMBuffer> pending;  // input not yet converted, from pendingOffset
    // Reset to 0 together with pending once the last frame of that buffer is decoded.
    uint32_t pendingOffset = 0;
    bool inputEnded = false;
    bool finished = false;

    Planes decoded;  // one step of input, one plane per input channel
    Planes staged;   // converted audio waiting for room in an output buffer
    size_t stagedOffset = 0;
    // The frames [stagedOffset, stagedFrames) are waiting. Both go back to 0 when all are
    // delivered, so each new step writes from the start of the planes.
    size_t stagedFrames = 0;

    bool resamples() const { return inputFormat.sampleRate() != outputFormat.sampleRate(); }
    size_t stagedRemaining() const { return stagedFrames - stagedOffset; }

    AudioResampler& theResampler() {
        // Made lazily with the working channel count, because resampling sits after the down-mix
        // and before the copy to the output's channels.
        if (!resampler) resampler.emplace(inputFormat.sampleRate(), outputFormat.sampleRate(), workChannels);
        return *resampler;
    }

    void reserveStaged(size_t frames) {
        for (auto& plane : staged) {
            if (plane.size() < frames) plane.resize(frames);
        }
    }

    // These pointers are taken again after every reserveStaged, because resizing may move the
    // vectors' storage.
    std::vector<float*> stagedPointers(size_t offset) {
        std::vector<float*> pointers(workChannels);
        for (uint32_t c = 0; c < workChannels; ++c)
            pointers[c] = staged[c].data() + offset;
        return pointers;
    }

    /// Copies staged audio into the output after its current frames.
    void deliver(PCMBuffer& output) {
        // Fills only the room after the frames already in the output, so several deliveries within
        // one convert append. With one working channel, every output channel encodes plane 0; that
        // gives the 1 → many copy.
        const uint32_t room = output.frameCapacity() - output.frameLength();
        const auto count = static_cast<uint32_t>(std::min<size_t>(room, stagedRemaining()));
        if (count == 0) return;
        const uint32_t first = output.frameLength();
        for (uint32_t channel = 0; channel < outputFormat.channelCount(); ++channel) {
            const float* source = staged[workChannels == 1 ? 0 : channel].data() + stagedOffset;
            encode(output, channel, first, count, source);
        }
        output.setFrameLength(first + count);
        stagedOffset += count;
        if (stagedOffset == stagedFrames) stagedOffset = stagedFrames = 0;
    }

    /// Converts one step of the pending input into the staging planes.
    void convertPendingStep() {
        // Called only when nothing is staged, so it may overwrite the staging planes from the
        // start.
        const uint32_t available = pending->frameLength() - pendingOffset;
        const uint32_t count = std::min(available, stepFrames);
        const uint32_t inputChannels = inputFormat.channelCount();
        for (uint32_t channel = 0; channel < inputChannels; ++channel) {
            decode(*pending, channel, pendingOffset, count, decoded[channel].data());
        }
        pendingOffset += count;
        // Dropping the reference once the last frame is decoded is what makes convert ask the
        // block for more. The block may then refill and return the same buffer.
        if (pendingOffset == pending->frameLength()) {
            pending.reset();
            pendingOffset = 0;
        }
        // True only for a mono output fed by several channels. Writing the average into plane 0 in
        // place works because each frame's sum reads plane 0 before that frame is overwritten.
        if (workChannels < inputChannels) {
            // Down-mix to one channel: the average, summed in channel order.
            const float scale = 1.0f / static_cast<float>(inputChannels);
            float* mono = decoded[0].data();
            for (uint32_t i = 0; i < count; ++i) {
                float sum = 0;
                for (uint32_t channel = 0; channel < inputChannels; ++channel)
                    sum += decoded[channel][i];
                mono[i] = scale * sum;
            }
        }
        // With equal rates the step is staged one to one: count frames per working channel.
        if (!resamples()) {
            reserveStaged(count);
            for (uint32_t c = 0; c < workChannels; ++c) {
                std::memcpy(staged[c].data(), decoded[c].data(), count * sizeof(float));
            }
            stagedOffset = 0;
            stagedFrames = count;
            return;
        }
        AudioResampler& resampler = theResampler();
        const double ratio = outputFormat.sampleRate() / inputFormat.sampleRate();
        // Reserves room for the expected output plus 64 frames of slack. Example: 8192 frames from
        // 44100 to 48000 Hz give ceil(8916.46) = 8917, so 8981 frames are reserved.
        reserveStaged(static_cast<size_t>(std::ceil(count * ratio)) + 64);
        stagedOffset = stagedFrames = 0;
        std::vector<const float*> input(workChannels);
        size_t used = 0;
        // Feeds the resampler until it has taken the whole step, doubling the planes whenever
        // fewer than 64 free frames remain.
        while (used < count) {
            for (uint32_t c = 0; c < workChannels; ++c)
                input[c] = decoded[c].data() + used;
            if (staged[0].size() - stagedFrames < 64) reserveStaged(staged[0].size() * 2);
            auto output = stagedPointers(stagedFrames);
            auto progress =
                resampler.process(input.data(), count - used, output.data(), staged[0].size() - stagedFrames);
            used += progress.inputFramesUsed;
            stagedFrames += progress.outputFramesWritten;
            // No progress means the resampler wants more output room, so the planes double. Past
            // 64 × stepFrames × (ceil(ratio) + 1) frames (1,572,864 for a ratio of 1.09) the step
            // throws a FormatConverterError instead.
            if (progress.inputFramesUsed == 0 && progress.outputFramesWritten == 0) {
                if (staged[0].size() > size_t{64} * stepFrames * static_cast<size_t>(std::ceil(ratio) + 1)) {
                    throw FormatConverterError("The resampler accepts no more input");
                }
                reserveStaged(staged[0].size() * 2);
            }
        }
    }

    /// Delivers the resampler's tail into the staging planes; false when there is none left.
    bool flushStep() {
        // No resampler: the rates are equal, or the input ended before any input came.
        if (!resampler || resampler->isFinished()) return false;
        // Drains the tail in steps of at most stepFrames frames per call; convert keeps calling
        // until this returns false.
        reserveStaged(stepFrames);
        auto output = stagedPointers(0);
        stagedOffset = 0;
        stagedFrames = resampler->flush(output.data(), stepFrames);
        return stagedFrames > 0;
    }

    bool allDelivered() const {
        return inputEnded && !pending && stagedRemaining() == 0 &&
               (!resamples() || !resampler || resampler->isFinished());
    }
};

std::unique_ptr<FormatConverter> FormatConverter::make(const AudioFormat& inputFormat,
                                                       const AudioFormat& outputFormat) {
    // Allowed channel changes are equal counts or either side mono. So 2 → 6 is refused, while 6 →
    // 1 and 1 → 2 are accepted.
    if (!inputFormat.isPCM() || !outputFormat.isPCM()) return nullptr;
    const uint32_t in = inputFormat.channelCount();
    const uint32_t out = outputFormat.channelCount();
    if (in != out && in != 1 && out != 1) return nullptr;
    return std::unique_ptr<FormatConverter>(
        new FormatConverter(std::make_unique<State>(inputFormat, outputFormat)));
}

FormatConverter::FormatConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FormatConverter::~FormatConverter() = default;

const AudioFormat& FormatConverter::inputFormat() const {
    return state_->inputFormat;
}
const AudioFormat& FormatConverter::outputFormat() const {
    return state_->outputFormat;
}

FormatConverter::SampleRateConverterAlgorithm FormatConverter::sampleRateConverterAlgorithm() const {
    return state_->algorithm;
}

void FormatConverter::setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm) {
    state_->algorithm = algorithm;
}

int FormatConverter::sampleRateConverterQuality() const {
    return state_->quality;
}

void FormatConverter::setSampleRateConverterQuality(int quality) {
    // Example: 200 is stored as 127, and -5 as 0.
    state_->quality = std::clamp(quality, 0, maximumQuality);
}

// Keeps the resampler object and the staging planes' allocation and only empties them. The
// algorithm and quality settings stay as they were.
void FormatConverter::reset() {
    State& s = *state_;
    if (s.resampler) s.resampler->reset();
    s.pending.reset();
    s.pendingOffset = 0;
    s.inputEnded = false;
    s.finished = false;
    s.stagedOffset = s.stagedFrames = 0;
}

FormatConverter::OutputStatus FormatConverter::convert(PCMBuffer& output, std::exception_ptr& error,
                                                       const InputBlock& inputBlock) {
    State& s = *state_;
    error = nullptr;
    // A mismatched output is rejected before its frame length is touched.
    if (output.format() != s.outputFormat) {
        error = std::make_exception_ptr(
            FormatConverterError("The output buffer's format " + output.format().description() +
                                 " is not the converter's output format " + s.outputFormat.description()));
        return OutputStatus::error;
    }
    // A finished converter still clears the output, so every endOfStream after the first comes
    // with no frames and no call to the block.
    output.setFrameLength(0);
    if (s.finished) return OutputStatus::endOfStream;
    try {
        for (;;) {
            // The order matters: staged audio goes out first, then pending input is converted,
            // then the tail is flushed. Only when nothing is held is the block asked, so input is
            // never requested while earlier audio waits.
            s.deliver(output);
            if (s.stagedRemaining() > 0) return OutputStatus::haveData;  // the output is full
            if (s.pending) {
                s.convertPendingStep();
                continue;
            }
            if (s.inputEnded) {
                if (s.flushStep()) continue;
                s.finished = true;
                return OutputStatus::endOfStream;
            }
            const uint32_t room = output.frameCapacity() - output.frameLength();
            if (room == 0) return OutputStatus::haveData;
            // Asks for the input that would fill the remaining room at the rate ratio. Example:
            // 4096 frames of room going from 48000 to 44100 Hz ask for ceil(4458.23) = 4459
            // packets. The clamp keeps the request at least 1 and within uint32.
            const double wanted = std::ceil(room * s.inputFormat.sampleRate() / s.outputFormat.sampleRate());
            const auto packets = static_cast<uint32_t>(std::clamp(wanted, 1.0, 4294967295.0));
            InputResult input = inputBlock(packets);
            switch (input.status) {
                case InputStatus::haveData:
                    if (!input.buffer) {
                        throw FormatConverterError("The input block answered haveData without a buffer");
                    }
                    if (input.buffer->format() != s.inputFormat) {
                        throw FormatConverterError(
                            "The input buffer's format " + input.buffer->format().description() +
                            " is not the converter's input format " + s.inputFormat.description());
                    }
                    // An empty buffer is treated like noDataNow and is not held.
                    if (input.buffer->frameLength() == 0) return OutputStatus::inputRanDry;
                    s.pending = std::move(input.buffer);
                    s.pendingOffset = 0;
                    break;
                case InputStatus::noDataNow:
                    return OutputStatus::inputRanDry;
                case InputStatus::endOfStream:
                    s.inputEnded = true;
                    break;
            }
        }
    } catch (...) {
        // Exceptions from the block, from resampling and from the format checks all end here. The
        // output keeps the frames delivered before the failure.
        error = std::current_exception();
        return OutputStatus::error;
    }
}

}  // namespace platform::audio
