/*
 * Packs a PCM buffer's valid frames into a compact byte vector together with its stream
 * description. It can then copy frame ranges back out into a PCM buffer once layout and bounds are
 * checked. Planes are stored back to back, each numSamples × bytesPerFrame bytes.
 */
#include "platform/audio/SampleBuffer.hpp"

#include <cstring>

namespace platform::audio {

SampleBuffer::SampleBuffer(std::optional<AudioStreamBasicDescription> formatDescription, int64_t numSamples,
                           std::vector<std::byte> data)
    : formatDescription_(formatDescription), numSamples_(numSamples), data_(std::move(data)) {}

SampleBuffer SampleBuffer::copying(const PCMBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    const size_t planeBytes = size_t{buffer.frameLength()} * format.bytesPerBufferFrame();
    std::vector<std::byte> data(planeBytes * format.bufferCount());
    for (uint32_t index = 0; index < format.bufferCount(); ++index) {
        // memcpy is skipped for zero bytes, since an empty vector's data pointer may be null.
        if (planeBytes > 0)
            std::memcpy(data.data() + index * planeBytes, buffer.bufferData(index), planeBytes);
    }
    return SampleBuffer(format.streamDescription(), buffer.frameLength(), std::move(data));
}

int32_t SampleBuffer::copyPCMData(int32_t frameOffset, int32_t frameCount, PCMBuffer& destination) const {
    if (!formatDescription_) return errorRequiredParameterMissing;
    const AudioStreamBasicDescription& description = *formatDescription_;
    const AudioFormat& format = destination.format();
    const bool nonInterleaved = (description.formatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const uint32_t planes = nonInterleaved ? description.channelsPerFrame : 1;
    const uint32_t frameBytes = description.bytesPerFrame;
    // The description's plane count and per-plane frame size must match the destination exactly,
    // because bytes are copied without conversion.
    if (frameBytes == 0 || planes != format.bufferCount() || frameBytes != format.bytesPerBufferFrame()) {
        return errorInvalidMediaFormat;
    }
    // Example: 100 samples with offset 90 and count 20 reach 110 > 100 and are refused.
    if (frameOffset < 0 || frameCount < 0 || numSamples_ < 0 ||
        int64_t{frameOffset} + frameCount > numSamples_ ||
        static_cast<uint32_t>(frameCount) > destination.frameCapacity()) {
        return errorArrayTooSmall;
    }
    // Refuses a description that claims more samples than the bytes hold. The check divides rather
    // than multiplies, so it cannot overflow.
    if (static_cast<uint64_t>(numSamples_) > data_.size() / frameBytes / planes)
        return errorInvalidSampleData;
    const size_t planeBytes = static_cast<size_t>(numSamples_) * frameBytes;
    const size_t copyBytes = size_t{static_cast<uint32_t>(frameCount)} * frameBytes;
    if (copyBytes == 0) return noErr;
    for (uint32_t plane = 0; plane < planes; ++plane) {
        const std::byte* source =
            data_.data() + plane * planeBytes + size_t{static_cast<uint32_t>(frameOffset)} * frameBytes;
        // Copied frames land at the start of each destination plane, and the destination's frame
        // length is not changed here.
        std::memcpy(destination.bufferData(plane), source, copyBytes);
    }
    return noErr;
}

}  // namespace platform::audio
