/*
 * Reads samples from mapped bytes in one of two layouts: raw native floats from offset 0, or
 * little-endian 16-bit integers from a byte offset. The constructors check the layout against the
 * mapping's length, copySamples clamps each request and decodes it, and cleanup deletes an owned
 * temporary file.
 */
#include "toolkit/Shared/DiskBackedAudioSampleSource.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessaphone {

namespace {

// A null mapping counts as zero bytes, so the float32 constructor then yields zero samples.
int64_t byteLength(const std::shared_ptr<const platform::sys::MappedFile>& data) {
    return data ? static_cast<int64_t>(data->size()) : 0;
}

}  // namespace

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(
    std::shared_ptr<const platform::sys::MappedFile> mappedData, std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      encoding_(Encoding::float32()),
      temporaryFileURL_(std::move(fileURL)),
      sampleCount_(byteLength(mappedData_) / 4) {}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(
    std::shared_ptr<const platform::sys::MappedFile> mappedData, Encoding encoding,
    std::optional<std::filesystem::path> temporaryFileURL, int64_t sampleCount)
    : mappedData_(std::move(mappedData)),
      encoding_(encoding),
      temporaryFileURL_(std::move(temporaryFileURL)),
      sampleCount_(sampleCount) {
    const int64_t bytes = byteLength(mappedData_);
    const int64_t start = encoding_.kind == Encoding::Kind::pcm16 ? encoding_.dataOffset : 0;
    const int64_t width = encoding_.kind == Encoding::Kind::pcm16 ? 2 : 4;
    // Dividing the remaining bytes by the sample width avoids overflow. For example, with 100
    // mapped bytes and a pcm16 offset of 44, at most 28 samples fit.
    if (sampleCount_ < 0 || start < 0 || start > bytes || sampleCount_ > (bytes - start) / width) {
        throw std::invalid_argument("Sample layout lies outside the mapped data (" +
                                    std::to_string(sampleCount_) + " samples from byte " +
                                    std::to_string(start) + " of " + std::to_string(bytes) + ")");
    }
}

void DiskBackedAudioSampleSource::copySamples(std::span<float> destination, int64_t offset,
                                              int64_t count) const {
    const SampleRange range = SampleRange::clamped(sampleCount_, destination.size(), offset, count);
    // The empty-range return comes before mappedData_ is dereferenced.
    if (range.count == 0) return;
    const std::byte* base = mappedData_->data();
    if (encoding_.kind == Encoding::Kind::float32) {
        std::memmove(destination.data(), base + range.offset * 4,
                     static_cast<size_t>(range.count) * sizeof(float));
        return;
    }
    const std::byte* samples = base + encoding_.dataOffset + range.offset * 2;
    constexpr float scale = 1.0f / 32768.0f;
    float* out = destination.data();
    for (int64_t i = 0; i < range.count; ++i) {
        // Bytes are combined one at a time, so the result depends on neither host byte order nor
        // the alignment of dataOffset. Bytes 0x00 0x80 give -32768, which is exactly -1.0; bytes
        // 0xFF 0x7F give 32767, about 0.99997.
        const auto low = std::to_integer<uint16_t>(samples[2 * i]);
        const auto high = std::to_integer<uint16_t>(samples[2 * i + 1]);
        out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)))) * scale;
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!temporaryFileURL_) return;
    // The error_code overload of remove reports a failure instead of throwing, and the code is
    // discarded.
    std::error_code ignored;
    std::filesystem::remove(*temporaryFileURL_, ignored);
}

}  // namespace tessaphone
