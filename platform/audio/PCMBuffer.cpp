/*
 * Allocates a PCM buffer's storage as one zero-filled block, split into equal planes, one per
 * buffer of the format. It hands out raw and typed pointers into that block. The frame length is
 * tracked apart from the capacity, and only setFrameLength changes it.
 */
#include "platform/audio/PCMBuffer.hpp"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace platform::audio {

std::shared_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    if (!format.isPCM()) return nullptr;
    // Sizes are computed in 64 bits: 2^32 − 1 frames of interleaved stereo Float32 is about 34 GB,
    // which fails the 16 GiB limit instead of wrapping.
    const uint64_t bufferBytes = uint64_t{frameCapacity} * format.bytesPerBufferFrame();
    const uint64_t totalBytes = bufferBytes * format.bufferCount();
    if (totalBytes > maximumByteSize) return nullptr;
    std::unique_ptr<std::byte, FreeStorage> storage(
        static_cast<std::byte*>(std::calloc(std::max<uint64_t>(totalBytes, 1), 1)));
    if (!storage) return nullptr;
    // If building the buffer or its shared control block runs out of memory, the result is null
    // and whichever owner holds the storage at that point frees it.
    try {
        return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity, std::move(storage)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void PCMBuffer::FreeStorage::operator()(std::byte* storage) const {
    std::free(storage);
}

PCMBuffer::PCMBuffer(const AudioFormat& format, uint32_t frameCapacity,
                     std::unique_ptr<std::byte, FreeStorage> storage)
    : format_(format),
      frameCapacity_(frameCapacity),
      bufferByteSize_(size_t{frameCapacity} * format.bytesPerBufferFrame()),
      storage_(std::move(storage)) {
    // Typed pointers exist only for non-interleaved Float32, Int16 and Int32. Example: Float32
    // stereo with capacity 1024 has 4096-byte planes, and channel 1 starts at byte 4096.
    if (format_.isInterleaved()) return;
    for (uint32_t channel = 0; channel < format_.channelCount(); ++channel) {
        std::byte* start = storage_.get() + channel * bufferByteSize_;
        switch (format_.commonFormat()) {
            case AudioCommonFormat::pcmFormatFloat32:
                floatChannels_.push_back(reinterpret_cast<float*>(start));
                break;
            case AudioCommonFormat::pcmFormatInt16:
                int16Channels_.push_back(reinterpret_cast<int16_t*>(start));
                break;
            case AudioCommonFormat::pcmFormatInt32:
                int32Channels_.push_back(reinterpret_cast<int32_t*>(start));
                break;
            default:
                break;
        }
    }
}

void PCMBuffer::setFrameLength(uint32_t frameLength) {
    // A length equal to the capacity is allowed.
    if (frameLength > frameCapacity_) {
        throw std::out_of_range("PCMBuffer frame length " + std::to_string(frameLength) +
                                " exceeds its capacity " + std::to_string(frameCapacity_));
    }
    frameLength_ = frameLength;
}

float* const* PCMBuffer::floatChannelData() {
    return floatChannels_.empty() ? nullptr : floatChannels_.data();
}

const float* const* PCMBuffer::floatChannelData() const {
    // The const overloads reuse the non-const ones and modify nothing.
    return const_cast<PCMBuffer*>(this)->floatChannelData();
}

int16_t* const* PCMBuffer::int16ChannelData() {
    return int16Channels_.empty() ? nullptr : int16Channels_.data();
}

const int16_t* const* PCMBuffer::int16ChannelData() const {
    return const_cast<PCMBuffer*>(this)->int16ChannelData();
}

int32_t* const* PCMBuffer::int32ChannelData() {
    return int32Channels_.empty() ? nullptr : int32Channels_.data();
}

const int32_t* const* PCMBuffer::int32ChannelData() const {
    return const_cast<PCMBuffer*>(this)->int32ChannelData();
}

std::vector<AudioBuffer> PCMBuffer::audioBufferList() {
    std::vector<AudioBuffer> list(format_.bufferCount());
    const uint32_t channelsPerBuffer = format_.isInterleaved() ? format_.channelCount() : 1;
    const uint64_t validBytes = uint64_t{frameLength_} * format_.bytesPerBufferFrame();
    for (uint32_t index = 0; index < list.size(); ++index) {
        list[index].numberChannels = channelsPerBuffer;
        // Capped at UINT32_MAX because a plane may hold up to 16 GiB, more than the field can
        // count.
        list[index].dataByteSize = static_cast<uint32_t>(std::min<uint64_t>(validBytes, UINT32_MAX));
        list[index].data = bufferData(index);
    }
    return list;
}

std::byte* PCMBuffer::bufferData(uint32_t index) {
    // An index out of range throws std::out_of_range rather than returning a pointer past the
    // storage.
    if (index >= format_.bufferCount())
        throw std::out_of_range("PCMBuffer has no buffer " + std::to_string(index));
    return storage_.get() + index * bufferByteSize_;
}

const std::byte* PCMBuffer::bufferData(uint32_t index) const {
    return const_cast<PCMBuffer*>(this)->bufferData(index);
}

}  // namespace platform::audio
