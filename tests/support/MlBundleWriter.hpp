#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaphone::testing {

/// Builds tiny compiled ML-program bundles for tests: the program text
/// (`model.mil`), a weight file in blob storage v2 format (`weights/weight.bin`)
/// whose records are laid out as the converter lays them out (record at the next
/// 64-byte boundary, data right after it), and, separately, a minimal
/// `metadata.json`.
class MlBundleWriter {
public:
    /// Record type codes of the weight file.
    enum TypeCode : uint32_t {
        fp16 = 1,
        fp32 = 2,
        uint8 = 3,
        int8 = 4,
        bf16 = 5,
        int16 = 6,
        uint16 = 7,
        int4 = 8,
        uint1 = 9,
        uint2 = 10,
        uint4 = 11,
        uint3 = 12,
        uint6 = 13,
        int32 = 14,
        uint32 = 15,
    };

    explicit MlBundleWriter(std::filesystem::path root);

    /// Appends a blob and returns the offset of its record (what BLOBFILE names).
    uint64_t addBlob(uint32_t typeCode, std::span<const std::byte> data, uint64_t paddingBits = 0);
    uint64_t addFloat32(std::span<const float> values);
    /// Rounds each value to fp16.
    uint64_t addFloat16(std::span<const float> values);
    uint64_t addInt8(std::span<const int8_t> values);
    uint64_t addUInt8(std::span<const uint8_t> values);
    uint64_t addInt32(std::span<const int32_t> values);

    /// The literal that refers to a blob, e.g. blobValue("tensor<fp32, [2, 2]>", 64) gives
    /// `tensor<fp32, [2, 2]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset =
    /// uint64(64)))`; with `version13` false the path and offset use the 1.0 spelling.
    static std::string blobValue(std::string_view type, uint64_t offset, bool version13 = true);

    /// The weight file as built so far (header with the blob count, records, data).
    std::vector<std::byte> weightBytes() const;

    /// Writes `model.mil` with `programText` and, when blobs were added (or
    /// `alwaysWriteWeights`), `weights/weight.bin`.
    void write(std::string_view programText, bool alwaysWriteWeights = false) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::vector<std::byte> blobs_;  // everything after the 64-byte header
    uint32_t count_ = 0;
};

/// One feature of a minimal `metadata.json`.
struct MlFeature {
    std::string name;
    std::string dataType;  ///< "Float32", "Float16", "Int32"
    std::vector<int64_t> shape;
};

/// Writes a minimal `metadata.json` (a one-element array with the ML-program model
/// type, the input and output schemas and an empty state schema) into `root`.
void writeMinimalMlMetadata(const std::filesystem::path& root, const std::vector<MlFeature>& inputs,
                            const std::vector<MlFeature>& outputs);
/// The same `metadata.json` around input and output schemas already built.
void writeMlMetadataSchemas(const std::filesystem::path& root, const nlohmann::ordered_json& inputSchema,
                            const nlohmann::ordered_json& outputSchema);

}  // namespace tessaphone::testing
