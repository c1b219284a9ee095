/*
 * Reads blob-storage weight files. open() maps a file, or fromBytes wraps caller-owned bytes;
 * either way the header is checked and the blob count read. tensor() later turns a record offset
 * plus the program's declared type and shape into a Tensor, after record() has bounds-checked the
 * 64-byte record. Tensors borrow the file through shared_from_this, so WeightFile objects must be
 * owned by shared_ptr, which both factories ensure. Each mapped file also registers its address
 * range in a process-wide table under a mutex, which releaseMappedPages consults.
 */
#include "platform/ml/program/WeightFile.hpp"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <utility>

#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

// The header and each record occupy 64 bytes.
constexpr uint64_t kHeaderSize = 64;
constexpr uint64_t kRecordSize = 64;
constexpr uint32_t kSentinel = 0xDEADBEEFu;
constexpr uint32_t kVersion = 2;

// Assembles the value byte by byte from the highest address down, so it reads little-endian on any
// host and at unaligned addresses; bytes 01 00 00 00 give 1.
uint32_t readU32(const std::byte* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::to_integer<uint32_t>(at[i]);
    return value;
}

uint64_t readU64(const std::byte* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | std::to_integer<uint64_t>(at[i]);
    return value;
}

// Whole-byte types need alignment equal to their width (16 bits → 2). Sub-byte types need only 1.
size_t elementAlignment(DataType type) {
    const int bits = bitWidth(type);
    return bits >= 8 ? static_cast<size_t>(bits / 8) : 1;
}

/// The address ranges of the weight files mapped now: first byte → one past the last. Never
/// destroyed: a weight file kept alive by a static (a model held for the life of the process) is
/// destroyed at exit, possibly after every static of this file, and still unregisters itself.
struct Mappings {
    std::mutex mutex;
    std::map<uintptr_t, uintptr_t> ranges;
};

Mappings& mappings() {
    static Mappings& instance = *new Mappings;
    return instance;
}

}  // namespace

WeightFile::WeightFile(sys::MappedFile mapping, std::span<const std::byte> bytes, std::string displayName)
    : mapping_(std::move(mapping)), bytes_(bytes), displayName_(std::move(displayName)) {
    // fromBytes passes an empty mapping, so caller-owned bytes are never registered and
    // releaseMappedPages returns false for them.
    if (!mapping_.empty()) {
        const auto begin = reinterpret_cast<uintptr_t>(mapping_.data());
        auto& registry = mappings();
        std::lock_guard lock(registry.mutex);
        // Keyed by first byte, with an exclusive end.
        registry.ranges[begin] = begin + mapping_.size();
    }
}

// Because registration happens in the constructor, before checkHeader runs, a header failure in
// open still unregisters here when the shared_ptr destroys the object.
WeightFile::~WeightFile() {
    if (!mapping_.empty()) {
        auto& registry = mappings();
        std::lock_guard lock(registry.mutex);
        registry.ranges.erase(reinterpret_cast<uintptr_t>(mapping_.data()));
    }
}

bool WeightFile::releaseMappedPages(const void* data, size_t bytes) {
    // The page size is queried once and reused.
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(data), last = first + bytes;
    auto& registry = mappings();
    std::lock_guard lock(registry.mutex);
    // upper_bound followed by a step back finds the mapping with the greatest start not above
    // first, and the whole range must then lie inside it.
    auto found = registry.ranges.upper_bound(first);
    // No registered mapping starts at or below first.
    if (found == registry.ranges.begin()) return false;
    --found;
    if (first < found->first || last > found->second) return false;
    // The mapping is private and read-only: its pages were never written, so dropping them loses
    // nothing.
    const uintptr_t begin = (first + page - 1) / page * page, end = last / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    return true;
}

void WeightFile::fail(uint64_t offset, std::string_view reason) const {
    throw ProgramError::malformedWeights(displayName_, offset, reason);
}

void WeightFile::checkHeader() const {
    if (bytes_.size() < kHeaderSize) fail(0, "file shorter than its 64-byte header");
    // The count sits in bytes 0–3 and the version in bytes 4–7.
    const uint32_t version = readU32(bytes_.data() + 4);
    if (version != kVersion) fail(4, "storage version " + std::to_string(version) + " (expected 2)");
}

std::shared_ptr<const WeightFile> WeightFile::open(const std::filesystem::path& path,
                                                   std::string displayName) {
    sys::MappedFile mapping;
    try {
        // A system_error is rewrapped as malformedWeights at offset 0, so callers see one error
        // type.
        mapping = sys::MappedFile::open(path);
    } catch (const std::system_error& error) {
        throw ProgramError::malformedWeights(displayName, 0, error.what());
    }
    mapping.adviseWillNeed();
    const auto bytes = mapping.bytes();
    // Built with new because the constructor is private.
    std::shared_ptr<WeightFile> file(new WeightFile(std::move(mapping), bytes, std::move(displayName)));
    file->checkHeader();
    file->count_ = readU32(file->bytes_.data());
    return file;
}

std::shared_ptr<const WeightFile> WeightFile::fromBytes(std::span<const std::byte> bytes,
                                                        std::string displayName) {
    std::shared_ptr<WeightFile> file(new WeightFile(sys::MappedFile(), bytes, std::move(displayName)));
    file->checkHeader();
    file->count_ = readU32(file->bytes_.data());
    return file;
}

BlobRecord WeightFile::record(uint64_t offset) const {
    const uint64_t size = bytes_.size();
    if (offset < kHeaderSize) fail(offset, "record offset inside the file header");
    // Written as a subtraction, so an offset near UINT64_MAX cannot overflow offset + 64.
    if (offset > size || size - offset < kRecordSize) fail(offset, "record beyond the end of the file");
    const std::byte* at = bytes_.data() + offset;
    if (readU32(at) != kSentinel) fail(offset, "bad record sentinel");
    BlobRecord record;
    record.typeCode = readU32(at + 4);
    record.sizeInBytes = readU64(at + 8);
    record.dataOffset = readU64(at + 16);
    record.paddingBits = readU64(at + 24);
    // The same subtraction form keeps dataOffset + sizeInBytes from overflowing.
    if (record.dataOffset > size || size - record.dataOffset < record.sizeInBytes)
        fail(offset, "data (offset " + std::to_string(record.dataOffset) + ", " +
                         std::to_string(record.sizeInBytes) + " bytes) beyond the end of the file");
    if (record.dataOffset < kHeaderSize) fail(offset, "data inside the file header");
    // Padding counts unused bits in the last byte, so it must be below 8.
    if (record.paddingBits >= 8) fail(offset, "padding of " + std::to_string(record.paddingBits) + " bits");
    if (record.paddingBits > 0 && record.sizeInBytes == 0) fail(offset, "padding without data");
    return record;
}

Tensor WeightFile::tensor(uint64_t offset, DataType dataType, const Shape& shape) const {
    const BlobRecord blob = record(offset);
    // The stored code must equal the declared type's code exactly; no conversion is attempted.
    const auto declaredCode = blobTypeCode(dataType);
    if (!declaredCode)
        fail(offset, "type " + std::string(rawValue(dataType)) + " cannot be stored in a weight file");
    if (blob.typeCode != *declaredCode) {
        const auto stored = dataTypeFromBlobCode(blob.typeCode);
        fail(offset,
             "holds " +
                 (stored ? std::string(rawValue(*stored)) : "type code " + std::to_string(blob.typeCode)) +
                 ", declared " + std::string(rawValue(dataType)));
    }
    const auto count = elementCount(shape);
    // A shape with unknown dimensions has no element count and is rejected.
    if (!count) fail(offset, "declared shape " + shapeText(shape) + " is not a fixed size");
    const auto bits = static_cast<uint64_t>(bitWidth(dataType));
    bool sizeMatches;
    if (isSubByte(dataType)) {
        // Guards the multiplication by 8 below.
        if (blob.sizeInBytes > UINT64_MAX / 8) fail(offset, "size overflows");
        // Example: 5 four-bit elements stored in 3 bytes with 4 padding bits give 20 used bits,
        // and 20 / 4 = 5 matches.
        const uint64_t usedBits = blob.sizeInBytes * 8 - blob.paddingBits;
        sizeMatches =
            blob.paddingBits <= blob.sizeInBytes * 8 && usedBits / bits == static_cast<uint64_t>(*count);
    } else {
        if (blob.paddingBits != 0) fail(offset, "padding bits on a whole-byte type");
        // Example: fp16 of shape [2, 3] holds 6 elements and must be exactly 12 bytes.
        sizeMatches = blob.sizeInBytes % (bits / 8) == 0 &&
                      blob.sizeInBytes / (bits / 8) == static_cast<uint64_t>(*count);
    }
    if (!sizeMatches)
        fail(offset, std::to_string(blob.sizeInBytes) + " bytes do not hold the " + std::to_string(*count) +
                         " elements of " + shapeText(shape));

    const std::byte* data = bytes_.data() + blob.dataOffset;
    // Misaligned data is copied into a fresh allocation, so that tensor no longer keeps the file
    // alive.
    if (reinterpret_cast<uintptr_t>(data) % elementAlignment(dataType) != 0) {
        Tensor copy = Tensor::allocate(dataType, shape);
        if (blob.sizeInBytes > 0)
            std::memcpy(copy.mutableRawData(), data, static_cast<size_t>(blob.sizeInBytes));
        return copy;
    }
    // The borrowed tensor holds a shared_ptr to this file, so the mapping outlives every tensor
    // taken from it.
    return Tensor::borrowed(dataType, shape, data, shared_from_this());
}

}  // namespace platform::ml::program
