#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone::testing {

/// Writes safetensors files for tests: an 8-byte little-endian header length, the JSON header and
/// the tensors' bytes one after another.
struct SafetensorsEntry {
    std::string name;
    std::string dtype;  ///< "F32", "I64", ...
    std::vector<int64_t> shape;
    std::string bytes;  ///< the raw little-endian data
};

/// A well-formed file holding the entries in order (with a "__metadata__" object).
std::string safetensorsFile(const std::vector<SafetensorsEntry>& entries);

/// A file with the given header text followed by `data`, for malformed headers.
std::string safetensorsWithHeader(std::string_view header, std::string_view data = {});

/// Little-endian bytes of float32 values and of one int64.
std::string float32Bytes(std::span<const float> values);
/// The bytes of `count` float32 values counting up from `first`: first, first + 1, ...
std::string float32Ramp(std::size_t count, float first = 0);
std::string int64Bytes(int64_t value);

}  // namespace tessaphone::testing
