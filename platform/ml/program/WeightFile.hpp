#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/sys/MappedFile.hpp"

/// A weight file in "blob storage v2" format (`weights/weight.bin`), memory-mapped.
///
/// Layout (little-endian): a 64-byte header {u32 count, u32 version = 2, reserved}
/// and, per blob, a 64-byte record {u32 sentinel 0xDEADBEEF, u32 type code,
/// u64 sizeInBytes, u64 data offset, u64 padding bits, reserved} followed by the
/// data. Programs refer to a blob by the offset of its record.
///
/// Every read checks the record against the file's bounds, the sentinel, the type
/// code against the declared type and the size against the declared element count,
/// and throws `ProgramError` (malformedWeights, with the file and offset) otherwise.
/// Tensors handed out borrow the mapping (no copy; the tensor keeps the file alive),
/// except when the data is not aligned for its element type, in which case it is copied.
namespace platform::ml::program {

struct BlobRecord {
    uint32_t typeCode = 0;
    uint64_t sizeInBytes = 0;
    uint64_t dataOffset = 0;
    uint64_t paddingBits = 0;
};

class WeightFile : public std::enable_shared_from_this<WeightFile> {
public:
    /// Maps `path`; `displayName` is used in messages (the bundle-relative path).
    static std::shared_ptr<const WeightFile> open(const std::filesystem::path& path, std::string displayName);
    /// Reads from bytes owned by the caller, which must outlive the object (tests, fuzzing).
    static std::shared_ptr<const WeightFile> fromBytes(std::span<const std::byte> bytes,
                                                       std::string displayName);

    const std::string& displayName() const { return displayName_; }
    uint32_t blobCount() const { return count_; }
    std::span<const std::byte> bytes() const { return bytes_; }

    /// The record at `offset`, checked (sentinel, data inside the file, padding < 8 bits).
    BlobRecord record(uint64_t offset) const;

    /// The tensor of the given type and fixed shape whose record is at `offset`.
    Tensor tensor(uint64_t offset, DataType dataType, const Shape& shape) const;

    /// When [data, data + bytes) lies inside the mapping of an open weight file, drops the resident
    /// pages wholly inside it (a prepared copy has replaced them; touched again, they are read
    /// from the file) and returns true. Any other memory is left alone (false).
    static bool releaseMappedPages(const void* data, size_t bytes);

    ~WeightFile();

private:
    WeightFile(sys::MappedFile mapping, std::span<const std::byte> bytes, std::string displayName);
    [[noreturn]] void fail(uint64_t offset, std::string_view reason) const;
    void checkHeader() const;

    sys::MappedFile mapping_;
    std::span<const std::byte> bytes_;
    std::string displayName_;
    uint32_t count_ = 0;
};

}  // namespace platform::ml::program
