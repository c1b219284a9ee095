#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace tessaphone {

/// A safetensors file read whole into memory, with its header parsed once: an 8-byte little-endian
/// header length N, N bytes of JSON (tensor name -> {"dtype", "shape", "data_offsets"}; a
/// "__metadata__" key is skipped) and the payload. Tensors are converted on request into flat float
/// ("F32", or "F16" widened) or int32 ("I32") arrays; elements are little-endian and copied as they
/// are. Every format fault is a ChatterboxError malformedAsset whose detail names the file or the
/// tensor; a read failure or a JSON syntax error is passed on as it is.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<int64_t> shape;
        int64_t begin = 0;  ///< byte range within the payload, half-open
        int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& url);

    const Entry& entry(const std::string& name) const;
    std::vector<int32_t> int32Values(const std::string& name) const;
    std::vector<float> floatValues(const std::string& name) const;
    /// A float tensor as a table: cols = last dimension (1 for a scalar), rows = the product of the others.
    ChatterboxTables::Table table(const std::string& name) const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    int64_t dataStart() const { return dataStart_; }

private:
    const char* bytesOf(const Entry& entry) const { return data_.data() + dataStart_ + entry.begin; }

    std::string data_;
    std::map<std::string, Entry> entries_;
    int64_t dataStart_ = 0;
};

}  // namespace tessaphone
