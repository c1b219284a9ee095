/*
 * Builds safetensors files in memory for tests: safetensorsFile lays the entries' bytes end to end
 * and records each one's dtype, shape and offsets in an insertion-ordered JSON header that starts
 * with "__metadata__". It then hands header and data to safetensorsWithHeader, which puts the
 * length in front.
 */
#include "tests/support/SafetensorsWriter.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace tessaphone::testing {

std::string safetensorsFile(const std::vector<SafetensorsEntry>& entries) {
    nlohmann::ordered_json header;
    header["__metadata__"] = {{"format", "pt"}};
    std::string data;
    for (const auto& entry : entries) {
        const auto begin = data.size();
        data += entry.bytes;
        // Offsets count from the start of the data section, so entries of 8 and 12 bytes get [0,
        // 8] and [8, 20].
        header[entry.name] = {{"dtype", entry.dtype}, {"shape", entry.shape}, {"data_offsets", {begin, data.size()}}};
    }
    return safetensorsWithHeader(header.dump(), data);
}

std::string safetensorsWithHeader(std::string_view header, std::string_view data) {
    std::string file;
    uint64_t length = header.size();
    // Writes the low byte first, so a 300-byte header becomes 0x2C, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i) file += static_cast<char>((length >> (8 * i)) & 0xFFU);
    file += header;
    file += data;
    return file;
}

std::string float32Bytes(std::span<const float> values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    // Copies in host byte order, and is skipped for an empty span, whose data pointer may be null.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string float32Ramp(std::size_t count, float first) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = first + static_cast<float>(i);
    return float32Bytes(values);
}

std::string int64Bytes(int64_t value) {
    std::string bytes(8, '\0');
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFFU);
    return bytes;
}

}  // namespace tessaphone::testing
