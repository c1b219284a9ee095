#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessaphone {

/// Where the samples of a 16-bit PCM mono WAVE file lie in its bytes, so they
/// can be read in place from a mapped file instead of being decoded.
struct PcmWavLayout {
    int64_t dataOffset = 0;   ///< byte offset of the first sample
    int64_t sampleCount = 0;  ///< 16-bit samples available from dataOffset

    /// The layout when the bytes are a 16-bit integer PCM, one-channel WAVE
    /// file (plain or extensible format) at `sampleRate`; nothing otherwise.
    /// Walks the chunks up to "data"; the last "fmt " chunk before it decides.
    /// A data chunk that declares more bytes than the file holds is cut to
    /// what is there. Never reads outside `bytes` and never copies samples.
    static std::optional<PcmWavLayout> parse(std::span<const std::byte> bytes, int64_t sampleRate);

    bool operator==(const PcmWavLayout&) const = default;
};

}  // namespace tessaphone
