#pragma once

#include <cstdint>
#include <string_view>

/// The sample formats the audio layer works with: the four linear-PCM formats
/// that buffers and converters handle, and `otherFormat` for anything else (a
/// 24-bit or compressed file's stored format, for instance). A format whose
/// common format is `otherFormat` can be described but not held in a PCM buffer.
namespace platform::audio {

enum class AudioCommonFormat {
    otherFormat,
    pcmFormatFloat32,
    pcmFormatFloat64,
    pcmFormatInt16,
    pcmFormatInt32
};

/// "Float32", "Float64", "Int16", "Int32" or "Other": the name used in format descriptions.
std::string_view description(AudioCommonFormat format);

/// Bytes of one sample of one channel (4, 8, 2, 4); 0 for `otherFormat`.
uint32_t bytesPerSample(AudioCommonFormat format);

}  // namespace platform::audio
