#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

/// A pull-model converter between two PCM formats: sample format, interleaving,
/// channel count and sample rate.
///
/// Made with `make(input, output)`; it refuses (null) a format it cannot hold
/// and a channel change other than these:
///   - same channel count: channels map one to one;
///   - many → 1: the output sample is the average of the input channels,
///     (sum in channel order) × (1 / count) in 32-bit float, so a stereo signal
///     with the same content on both sides comes out unchanged;
///   - 1 → many: every output channel is a copy of the input.
/// Rate changes go through `AudioResampler` (very high quality, aligned in
/// time, total length round(n × out / in) for n input frames).
/// `sampleRateConverterAlgorithm` and `sampleRateConverterQuality` are kept
/// for callers that set them; every setting uses the one resampling recipe.
///
/// Sample conversion: integers are scaled to float by 1/32768 (Int16) and
/// 1/2^31 (Int32), and back by the same factors with rounding to nearest and
/// clipping to the integer range.
///
/// `convert(output, error, inputBlock)`:
///   - The output buffer must have the output format. Its frame length is set
///     to 0 and then filled from the start, up to its capacity.
///   - To get input, the converter calls `inputBlock(packetCount)` (packets are
///     frames; `packetCount` is the input it needs to fill the rest of the
///     output, at least 1) on the calling thread, as often as it needs within one
///     call. The block answers `{haveData, buffer}` with a buffer of the input
///     format (its `frameLength()` frames are taken, possibly over several
///     `convert` calls: the converter keeps a reference until it has used them
///     all, and asks for more input only then, so a block may refill and return
///     the same buffer every time), `{noDataNow, null}` when no input is
///     available yet, or `{endOfStream, null}` when the input has ended for good.
///     A `haveData` answer with an empty buffer counts as `noDataNow`.
///   - Returns:
///     `haveData` when the output is full and more output may follow;
///     `inputRanDry` when the block answered `noDataNow` (the output holds what
///       could be converted until then; call again once input is available);
///     `endOfStream` once the block answered `endOfStream` and every frame
///       (including the resampler's tail) has been delivered; the output holds
///       the last frames, possibly none. Later calls return `endOfStream` with
///       no frames and do not call the block, until `reset()`;
///     `error` with `error` set (a `FormatConverterError`, or whatever the block
///       threw) when the output or an input buffer has the wrong format, a
///       `haveData` answer carries no buffer, resampling fails or the block
///       throws. `error` is cleared for every other status.
///
/// Not synchronised: one conversion at a time per converter.
namespace platform::audio {

class FormatConverter {
public:
    enum class SampleRateConverterAlgorithm { normal, mastering, minimumPhase };
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };

    struct InputResult {
        InputStatus status = InputStatus::endOfStream;
        std::shared_ptr<const PCMBuffer> buffer;
    };
    using InputBlock = std::function<InputResult(uint32_t packetCount)>;

    static constexpr int maximumQuality = 127;

    /// Null when either format is not PCM or the channel change is not one of the three above.
    static std::unique_ptr<FormatConverter> make(const AudioFormat& inputFormat,
                                                 const AudioFormat& outputFormat);

    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;
    ~FormatConverter();

    const AudioFormat& inputFormat() const;
    const AudioFormat& outputFormat() const;

    SampleRateConverterAlgorithm sampleRateConverterAlgorithm() const;
    void setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm);
    /// 0 ... 127 (`maximumQuality`, the initial value); values outside are clamped.
    int sampleRateConverterQuality() const;
    void setSampleRateConverterQuality(int quality);

    OutputStatus convert(PCMBuffer& output, std::exception_ptr& error, const InputBlock& inputBlock);

    /// Drops any held input and converted audio and the end-of-stream state: the
    /// next `convert` starts a new stream.
    void reset();

private:
    struct State;
    explicit FormatConverter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::audio
