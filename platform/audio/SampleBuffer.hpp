#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioStreamBasicDescription.hpp"
#include "platform/audio/PCMBuffer.hpp"

/// A block of captured audio as audio capture delivers it: a stream
/// description (which may be missing), a number of frames and the PCM bytes.
///
/// Byte layout: interleaved formats hold frames one after another
/// (`bytesPerFrame` each); non-interleaved formats hold one plane per channel,
/// each `numSamples × bytesPerFrame` bytes, channel after channel.
///
/// Minimal on purpose: it offers what the toolkit's converter reads.
namespace platform::audio {

class SampleBuffer {
public:
    // Status codes of `copyPCMData` (the values audio capture reports for the same faults).
    static constexpr int32_t noErr = 0;
    static constexpr int32_t errorRequiredParameterMissing = -12731;
    static constexpr int32_t errorArrayTooSmall = -12737;
    static constexpr int32_t errorInvalidSampleData = -12742;
    static constexpr int32_t errorInvalidMediaFormat = -12743;

    SampleBuffer(std::optional<AudioStreamBasicDescription> formatDescription, int64_t numSamples,
                 std::vector<std::byte> data);

    /// A sample buffer holding a copy of the first `frameLength()` frames of a PCM buffer, in its format.
    static SampleBuffer copying(const PCMBuffer& buffer);

    const std::optional<AudioStreamBasicDescription>& formatDescription() const { return formatDescription_; }
    int64_t numSamples() const { return numSamples_; }
    std::span<const std::byte> data() const { return data_; }

    /// Copies frames [frameOffset, frameOffset + frameCount) into the first
    /// `frameCount` frames of each of the destination's buffers (its storage,
    /// whatever its frame length). Returns `noErr`, or:
    ///   - `errorRequiredParameterMissing` when there is no format description;
    ///   - `errorInvalidMediaFormat` when the destination's buffer layout (buffer
    ///     count, bytes per frame) does not match the description;
    ///   - `errorArrayTooSmall` when the range is negative, lies beyond
    ///     `numSamples()` or exceeds the destination's capacity;
    ///   - `errorInvalidSampleData` when the bytes are fewer than the
    ///     description and `numSamples()` require.
    /// Nothing is copied unless the status is `noErr`.
    int32_t copyPCMData(int32_t frameOffset, int32_t frameCount, PCMBuffer& destination) const;

private:
    std::optional<AudioStreamBasicDescription> formatDescription_;
    int64_t numSamples_;
    std::vector<std::byte> data_;
};

}  // namespace platform::audio
