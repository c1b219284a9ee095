/*
 * Finds the 16-bit mono PCM samples inside a WAVE file's bytes without copying them. Reader does
 * bounds-checked tag tests and little-endian reads. parse walks the RIFF chunks starting at the
 * first one after the 12-byte header, records whether the latest format chunk matched, and stops
 * at the data chunk.
 */
#include "toolkit/Shared/PcmWavLayout.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tessaphone {

namespace {

/// Reads little-endian integers and four-byte tags, always within the bytes.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }
    bool contains(uint64_t offset, uint64_t length) const {
        // offset is checked first and length is then compared with what remains after it, so
        // offset + length is never computed and cannot overflow.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    bool tagIs(uint64_t offset, std::string_view tag) const {
        return contains(offset, 4) && std::memcmp(bytes_.data() + offset, tag.data(), 4) == 0;
    }
    // No bounds check here; parse only reads ranges it has checked with contains or that the chunk
    // walk keeps inside the bytes.
    uint32_t u16(uint64_t offset) const { return value(offset, 2); }
    uint32_t u32(uint64_t offset) const { return value(offset, 4); }

private:
    uint32_t value(uint64_t offset, int length) const {
        uint32_t result = 0;
        // Shifts bytes in from the last down to the first, so the first byte ends up lowest: 0x10
        // 0x00 reads as 16.
        for (int i = length - 1; i >= 0; --i) {
            result = (result << 8) | std::to_integer<uint32_t>(bytes_[offset + static_cast<uint64_t>(i)]);
        }
        return result;
    }

    std::span<const std::byte> bytes_;
};

}  // namespace

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::byte> bytes, int64_t sampleRate) {
    const Reader reader(bytes);
    if (!reader.tagIs(0, "RIFF") || !reader.tagIs(8, "WAVE")) return std::nullopt;
    // 20 bytes cover the 12-byte RIFF header and the first chunk's 8-byte header, whose size the
    // loop reads before any other check.
    if (reader.size() < 20) return std::nullopt;

    bool formatMatches = false;
    bool sawFormat = false;
    // p is the offset of the current chunk's body; its header is the 8 bytes before it.
    for (uint64_t p = 20;;) {
        const uint64_t declaredSize = reader.u32(p - 4);
        if (reader.tagIs(p - 8, "fmt ")) {
            if (!reader.contains(p, 16)) return std::nullopt;
            uint32_t formatTag = reader.u16(p);
            const uint32_t channels = reader.u16(p + 2);
            const uint32_t rate = reader.u32(p + 4);
            const uint32_t bitsPerSample = reader.u16(p + 14);
            // For the extensible format (0xFFFE) the real format code is the first two bytes of
            // the sub-format identifier at body offset 24, read only when the chunk declares the
            // 40-byte extended body.
            if (formatTag == 0xFFFE && declaredSize >= 40 && reader.contains(p + 24, 2)) {
                formatTag = reader.u16(p + 24);  // the start of the sub-format identifier
            }
            sawFormat = true;
            // Each fmt chunk overwrites the result, so only the last one before data counts.
            // Example: tag 1, 1 channel, 16 bits at 16000 Hz matches when sampleRate is 16000.
            formatMatches = formatTag == 1 && channels == 1 && static_cast<int64_t>(rate) == sampleRate &&
                            bitsPerSample == 16;
        } else if (reader.tagIs(p - 8, "data")) {
            if (!sawFormat || !formatMatches) return std::nullopt;
            // Example: a declared 1000 bytes with only 600 left after p gives 300 samples; an odd
            // byte count loses its last byte to the division.
            const uint64_t available = std::min<uint64_t>(reader.size() - p, declaredSize);
            return PcmWavLayout{static_cast<int64_t>(p), static_cast<int64_t>(available / 2)};
        }
        // Chunk bodies are padded to an even length, so a 7-byte body moves p by 7 + 1 + 8 = 16 to
        // the next body.
        const uint64_t next = p + declaredSize + (declaredSize % 2) + 8;
        // A walk that runs past the end before reaching data gives nothing; this also stops a
        // wrong declared size from leading the next read out of the bytes.
        if (next > reader.size()) return std::nullopt;
        p = next;
    }
}

}  // namespace tessaphone
