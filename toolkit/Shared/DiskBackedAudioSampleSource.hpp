#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/sys/MappedFile.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// A sample source over a memory-mapped file: either a 16-bit PCM WAV file
/// read in place, or a temporary file of raw 32-bit float samples that the
/// source owns. Copies share the mapping and name the same temporary file;
/// the holder calls cleanup() after its last read. Any number of threads may
/// read at once.
struct DiskBackedAudioSampleSource final : AudioSampleSource {
    /// How the samples are laid out in the mapped bytes.
    struct Encoding {
        enum class Kind { pcm16, float32 };
        Kind kind = Kind::float32;
        int64_t dataOffset = 0;  ///< pcm16: byte offset of the first sample

        static Encoding pcm16(int64_t dataOffset) { return {Kind::pcm16, dataOffset}; }
        static Encoding float32() { return {Kind::float32, 0}; }
        bool operator==(const Encoding&) const = default;
    };

    /// The float32 source over a mapped temporary file, which it owns;
    /// sampleCount = byte length / 4.
    DiskBackedAudioSampleSource(std::shared_ptr<const platform::sys::MappedFile> mappedData,
                                std::filesystem::path fileURL);

    /// A source with every field given. Throws std::invalid_argument when the
    /// samples would lie outside the mapped bytes.
    DiskBackedAudioSampleSource(std::shared_ptr<const platform::sys::MappedFile> mappedData,
                                Encoding encoding, std::optional<std::filesystem::path> temporaryFileURL,
                                int64_t sampleCount);

    int64_t sampleCount() const override { return sampleCount_; }

    /// pcm16 samples read as value × 2^-15 (so -32768 is exactly -1.0).
    void copySamples(std::span<float> destination, int64_t offset, int64_t count) const override;

    /// Removes the temporary file this source owns, if any; failures (the
    /// file already gone) are ignored.
    void cleanup() const;

    const std::shared_ptr<const platform::sys::MappedFile>& mappedData() const { return mappedData_; }
    const Encoding& encoding() const { return encoding_; }
    const std::optional<std::filesystem::path>& temporaryFileURL() const { return temporaryFileURL_; }

private:
    std::shared_ptr<const platform::sys::MappedFile> mappedData_;
    Encoding encoding_;
    std::optional<std::filesystem::path> temporaryFileURL_;
    int64_t sampleCount_;
};

}  // namespace tessaphone
