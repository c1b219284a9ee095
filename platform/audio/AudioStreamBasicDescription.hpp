#pragma once

#include <cstdint>

/// The low-level description of a linear-PCM stream, as audio capture hands it
/// over with its sample buffers: rate, sample layout flags and sizes.
///
/// Only linear PCM is described (`formatID` = `kAudioFormatLinearPCM`). Samples
/// are native-endian (little-endian here); one packet is one frame. With
/// `kAudioFormatFlagIsNonInterleaved` each channel is its own buffer and
/// `bytesPerFrame`/`bytesPerPacket` count one channel; otherwise they count all
/// channels of a frame.
namespace platform::audio {

struct AudioStreamBasicDescription {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;

    bool operator==(const AudioStreamBasicDescription&) const = default;
};

/// The format identifier of linear PCM ('lpcm').
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;

// Format flags.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

}  // namespace platform::audio
