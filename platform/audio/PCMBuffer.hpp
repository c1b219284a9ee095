#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioBuffer.hpp"
#include "platform/audio/AudioFormat.hpp"

/// A buffer of PCM audio in one format: room for `frameCapacity()` frames, of
/// which the first `frameLength()` are valid.
///
/// Buffers are shared objects (made by `make`, held through `std::shared_ptr`)
/// and are not copyable. Storage is allocated once, zero-filled; a
/// non-interleaved format has one contiguous block per channel, an interleaved
/// one a single block.
///
/// Typed channel access follows the platform rule the toolkit is written
/// against: `floatChannelData()` gives one pointer per channel only when the
/// format is 32-bit float and non-interleaved, `int16ChannelData()` only for
/// 16-bit integer non-interleaved, `int32ChannelData()` only for 32-bit
/// integer non-interleaved; otherwise they give null. The buffer list gives raw
/// access to every format.
///
/// Not synchronised: one thread writes a buffer at a time.
namespace platform::audio {

class PCMBuffer {
public:
    /// Largest storage a buffer may have (16 GiB): 2^32 frames of mono float fit.
    static constexpr uint64_t maximumByteSize = uint64_t{1} << 34;

    /// A buffer of the format with room for `frameCapacity` frames and frame
    /// length 0. Null when the format is not PCM (`otherFormat`), when the
    /// storage would exceed `maximumByteSize`, or when memory runs out. A
    /// capacity of 0 is allowed (an empty buffer).
    static std::shared_ptr<PCMBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }

    /// Sets the number of valid frames; throws std::out_of_range above the capacity.
    void setFrameLength(uint32_t frameLength);

    /// Samples between consecutive frames of one channel: the channel count
    /// when interleaved, 1 otherwise.
    uint32_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    /// One pointer per channel for non-interleaved 32-bit float; null otherwise.
    float* const* floatChannelData();
    const float* const* floatChannelData() const;
    /// One pointer per channel for non-interleaved 16-bit integers; null otherwise.
    int16_t* const* int16ChannelData();
    const int16_t* const* int16ChannelData() const;
    /// One pointer per channel for non-interleaved 32-bit integers; null otherwise.
    int32_t* const* int32ChannelData();
    const int32_t* const* int32ChannelData() const;

    /// The buffer list: `format().bufferCount()` buffers, each with its channel
    /// count, the byte size of `frameLength()` frames and a pointer to the
    /// start of its storage (which holds `frameCapacity()` frames).
    std::vector<AudioBuffer> audioBufferList();

    /// Start of buffer `index` (< `format().bufferCount()`); each buffer holds
    /// `frameCapacity()` × `format().bytesPerBufferFrame()` bytes.
    std::byte* bufferData(uint32_t index);
    const std::byte* bufferData(uint32_t index) const;

private:
    struct FreeStorage {
        void operator()(std::byte* storage) const;
    };
    PCMBuffer(const AudioFormat& format, uint32_t frameCapacity,
              std::unique_ptr<std::byte, FreeStorage> storage);

    AudioFormat format_;
    uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    size_t bufferByteSize_;
    std::unique_ptr<std::byte, FreeStorage> storage_;
    // Typed channel pointers: at most one of these is filled, by the format's sample type.
    std::vector<float*> floatChannels_;
    std::vector<int16_t*> int16Channels_;
    std::vector<int32_t*> int32Channels_;
};

}  // namespace platform::audio
