/*
 * Assembles a compiled ML-program bundle folder for tests. MlBundleWriter collects blobs in
 * memory, each behind a 64-byte record on a 64-byte boundary, and returns the record offset, which
 * blobValue turns into a BLOBFILE literal for the program text. write then puts model.mil on disk
 * and, when needed, weights/weight.bin with a 64-byte header in front of the blobs. The metadata
 * functions write metadata.json independently of the writer.
 */
#include "tests/support/MlBundleWriter.hpp"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "platform/ml/program/NumericConversion.hpp"

namespace tessaphone::testing {

namespace fs = std::filesystem;

namespace {

// Little-endian stores into a buffer that must have room for 4 bytes (putU32) or 8 bytes (putU64).
void putU32(std::byte* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xffu);
}

void putU64(std::byte* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xffu);
}

void writeFile(const fs::path& path, const void* data, size_t size) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Truncates an existing file; a failed open or write throws.
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

MlBundleWriter::MlBundleWriter(fs::path root) : root_(std::move(root)) {}

uint64_t MlBundleWriter::addBlob(uint32_t typeCode, std::span<const std::byte> data, uint64_t paddingBits) {
    // Pads to the next 64-byte boundary before each record.
    while (blobs_.size() % 64 != 0)
        blobs_.push_back(std::byte{0});
    // Offsets count the 64-byte file header that weightBytes puts in front of blobs_. Example: for
    // a first blob of 10 bytes, the record is at 64, the data at 128, and blobs_ ends at 74. The
    // next blob is padded to 128, so its record sits at 192 and its data at 256.
    const uint64_t recordOffset = 64 + blobs_.size();
    const size_t at = blobs_.size();
    blobs_.resize(at + 64, std::byte{0});
    std::byte* record = blobs_.data() + at;
    // Record layout: the constant 0xDEADBEEF, the type code, the data size in bytes, the absolute
    // data offset (record + 64) and paddingBits. The rest of the 64 bytes stays zero.
    putU32(record, 0xDEADBEEFu);
    putU32(record + 4, typeCode);
    putU64(record + 8, data.size());
    putU64(record + 16, recordOffset + 64);
    putU64(record + 24, paddingBits);
    blobs_.insert(blobs_.end(), data.begin(), data.end());
    ++count_;
    return recordOffset;
}

uint64_t MlBundleWriter::addFloat32(std::span<const float> values) {
    // Stores the floats' in-memory bytes as they are.
    return addBlob(fp32, std::as_bytes(values));
}

uint64_t MlBundleWriter::addFloat16(std::span<const float> values) {
    std::vector<uint16_t> bits(values.size());
    // Converts the values to fp16 bit patterns first, so the record's size is 2 bytes per value.
    platform::ml::program::floatToHalf(values.data(), bits.data(), values.size());
    return addBlob(fp16, std::as_bytes(std::span<const uint16_t>(bits)));
}

uint64_t MlBundleWriter::addInt8(std::span<const int8_t> values) {
    return addBlob(int8, std::as_bytes(values));
}

uint64_t MlBundleWriter::addUInt8(std::span<const uint8_t> values) {
    return addBlob(uint8, std::as_bytes(values));
}

uint64_t MlBundleWriter::addInt32(std::span<const int32_t> values) {
    return addBlob(int32, std::as_bytes(values));
}

std::string MlBundleWriter::blobValue(std::string_view type, uint64_t offset, bool version13) {
    const std::string path = "\"@model_path/weights/weight.bin\"";
    const std::string offsetText = std::to_string(offset);
    std::string text(type);
    if (version13) {
        // The path is the same in both spellings; only the wrappers around the path and the offset
        // change.
        text += "(BLOBFILE(path = string(" + path + "), offset = uint64(" + offsetText + ")))";
    } else {
        text += "(BLOBFILE(path = tensor<string, []>(" + path + "), offset = tensor<uint64, []>(" +
                offsetText + ")))";
    }
    return text;
}

std::vector<std::byte> MlBundleWriter::weightBytes() const {
    // A 64-byte header holds the blob count, then 2, then zeros. An empty writer yields the header
    // alone, and the copy is skipped so an empty blobs_ is never read.
    std::vector<std::byte> bytes(64 + blobs_.size());
    putU32(bytes.data(), count_);
    putU32(bytes.data() + 4, 2);
    if (!blobs_.empty()) std::memcpy(bytes.data() + 64, blobs_.data(), blobs_.size());
    return bytes;
}

void MlBundleWriter::write(std::string_view programText, bool alwaysWriteWeights) const {
    fs::create_directories(root_);
    writeFile(root_ / "model.mil", programText.data(), programText.size());
    // Without blobs, the weight file is left out unless the caller asks for it; fillModel asks for
    // it.
    if (count_ > 0 || alwaysWriteWeights) {
        fs::create_directories(root_ / "weights");
        const auto bytes = weightBytes();
        writeFile(root_ / "weights" / "weight.bin", bytes.data(), bytes.size());
    }
}

void writeMinimalMlMetadata(const fs::path& root, const std::vector<MlFeature>& inputs,
                            const std::vector<MlFeature>& outputs) {
    // Each feature becomes one schema entry. The shape is a string such as "[1, 3]", not a JSON
    // array, and the flag fields are the strings "0".
    auto schema = [](const std::vector<MlFeature>& features) {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto& feature : features) {
            std::string shape = "[";
            for (size_t i = 0; i < feature.shape.size(); ++i)
                shape += (i > 0 ? ", " : "") + std::to_string(feature.shape[i]);
            shape += "]";
            entries.push_back({{"name", feature.name},
                               {"type", "MultiArray"},
                               {"dataType", feature.dataType},
                               {"shape", shape},
                               {"hasShapeFlexibility", "0"},
                               {"isOptional", "0"},
                               {"shortDescription", ""}});
        }
        return entries;
    };
    writeMlMetadataSchemas(root, schema(inputs), schema(outputs));
}

void writeMlMetadataSchemas(const fs::path& root, const nlohmann::ordered_json& inputSchema,
                            const nlohmann::ordered_json& outputSchema) {
    // ordered_json keeps the keys in the order written here.
    nlohmann::ordered_json model = {{"metadataOutputVersion", "3.0"},
                                    {"specificationVersion", 7},
                                    {"modelType", {{"name", "MLModelType_mlProgram"}}},
                                    {"inputSchema", inputSchema},
                                    {"outputSchema", outputSchema},
                                    {"stateSchema", nlohmann::ordered_json::array()},
                                    {"userDefinedMetadata", nlohmann::ordered_json::object()}};
    // The model object is wrapped in a one-element array and dumped with an indent of 2.
    const std::string text = nlohmann::ordered_json::array({model}).dump(2);
    fs::create_directories(root);
    writeFile(root / "metadata.json", text.data(), text.size());
}

}  // namespace tessaphone::testing
