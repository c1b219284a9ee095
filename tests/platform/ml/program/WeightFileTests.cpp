/*
 * These tests cover weight files, built in memory by MlBundleWriter or opened from disk, from
 * which WeightFile serves tensors by their record's offset. The layout they rely on is a 64-byte
 * header, then each record followed by its data, with records starting on 64-byte boundaries.
 * Tensors point straight into the bytes unless the data is misaligned. Damaged records are refused
 * with an error naming the record's offset and the file. Pages of a mapped file can be dropped and
 * later read back.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/WeightFile.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml::program {
namespace {

using tessaphone::testing::MlBundleWriter;

// Writes the value little-endian over eight bytes, to overwrite one field of a record in place.
void putU64(std::vector<std::byte>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<std::byte>((value >> (8 * i)) & 0xffu);
}

TEST(WeightFileTest, ReadsRecordsInPlaceWithoutCopying) {
    MlBundleWriter writer("unused");
    const std::vector<float> first = {1.5f, -2.0f, 3.25f};
    const std::vector<float> second = {0.5f, 0.25f};
    const uint64_t a = writer.addFloat32(first);
    const uint64_t b = writer.addFloat16(second);
    EXPECT_EQ(a, 64u);
    EXPECT_EQ(b, 192u);  // 64 + 64 + 12, rounded up to 64
    const auto bytes = writer.weightBytes();
    const auto file = WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w.bin");
    EXPECT_EQ(file->blobCount(), 2u);

    const Tensor x = file->tensor(a, DataType::float32, {3});
    // The first record sits at 64 and its data follows 64 bytes later, at 128, so equal pointers
    // show the tensor views the buffer rather than a copy.
    EXPECT_EQ(x.rawData(), bytes.data() + 128);
    EXPECT_EQ(x.data<float>()[2], 3.25f);
    const Tensor y = file->tensor(b, DataType::float16, {1, 2});
    EXPECT_EQ(halfToFloat(y.data<uint16_t>()[1]), 0.25f);
    const BlobRecord record = file->record(b);
    // Type code 1 is float16 here, and two halves give the size of four bytes.
    EXPECT_EQ(record.typeCode, 1u);
    EXPECT_EQ(record.sizeInBytes, 4u);
    // The second record is at 192, and its data is 64 bytes later, at 256.
    EXPECT_EQ(record.dataOffset, 256u);
}

TEST(WeightFileTest, UnpacksSubByteBlobsWithPadding) {
    MlBundleWriter writer("unused");
    // Five uint3 values: 15 bits in two bytes, one padding bit.
    const uint32_t values[] = {1, 7, 0, 5, 2};
    std::vector<uint8_t> packed(2, 0);
    for (uint64_t i = 0; i < 5; ++i)
        packSubByte(packed.data(), DataType::uint3, i, values[i]);
    const uint64_t offset = writer.addBlob(MlBundleWriter::uint3, std::as_bytes(std::span(packed)), 1);
    const auto bytes = writer.weightBytes();
    const auto file = WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w.bin");
    const Tensor tensor = file->tensor(offset, DataType::uint3, {5});
    for (int64_t i = 0; i < 5; ++i)
        EXPECT_EQ(tensor.elementAsInt64(i), values[i]);
    // A shape of four elements disagrees with the five the record holds, so the read is refused.
    EXPECT_THROW(file->tensor(offset, DataType::uint3, {4}), ProgramError);
}

TEST(WeightFileTest, CopiesMisalignedData) {
    MlBundleWriter writer("unused");
    const std::vector<float> values = {1, 2};
    const uint64_t offset = writer.addFloat32(values);
    auto bytes = writer.weightBytes();
    // Move the data one byte later and point the record at it.
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(offset + 64), std::byte{0});
    // The data-offset field sits 16 bytes into the record. Pointing it one byte past the old start
    // lands on the moved floats.
    putU64(bytes, offset + 16, offset + 65);
    const auto file = WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w.bin");
    const Tensor tensor = file->tensor(offset, DataType::float32, {2});
    EXPECT_EQ(tensor.data<float>()[1], 2.0f);
    // At an odd offset the floats cannot be viewed in place, so an aligned copy must have been
    // made.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tensor.rawData()) % alignof(float), 0u);
}

// One way to break the good file. The record is read at readOffset as readAs with the given shape,
// and the error must report errorOffset.
struct DamageCase {
    const char* what;
    std::function<void(std::vector<std::byte>&)> damage;
    DataType readAs;
    Shape shape;
    uint64_t readOffset;
    uint64_t errorOffset;
};

TEST(WeightFileTest, RefusesDamagedRecordsWithTheirOffset) {
    MlBundleWriter writer("unused");
    const std::vector<float> values(10, 1.0f);
    writer.addFloat32(values);  // record at 64, data at 128..168
    const auto good = writer.weightBytes();
    const std::vector<DamageCase> cases = {
        {"sentinel", [](auto& b) { b[64] = std::byte{0}; }, DataType::float32, {10}, 64, 64},
        {"declared type", [](auto&) {}, DataType::float16, {10}, 64, 64},
        {"element count", [](auto&) {}, DataType::float32, {11}, 64, 64},
        {"size past the end", [](auto& b) { putU64(b, 72, 1000); }, DataType::float32, {10}, 64, 64},
        {"huge size", [](auto& b) { putU64(b, 72, UINT64_MAX - 100); }, DataType::float32, {10}, 64, 64},
        {"data offset past the end",
         [](auto& b) { putU64(b, 80, UINT64_MAX); },
         DataType::float32,
         {10},
         64,
         64},
        {"padding", [](auto& b) { putU64(b, 88, 3); }, DataType::float32, {10}, 64, 64},
        {"record past the end", [](auto&) {}, DataType::float32, {10}, 160, 160},
        {"record in the header", [](auto&) {}, DataType::float32, {10}, 8, 8},
        {"unknown type code", [](auto& b) { b[68] = std::byte{99}; }, DataType::float32, {10}, 64, 64},
    };
    // Each case damages a fresh copy of the good bytes, so the cases never add up.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        auto bytes = good;
        testCase.damage(bytes);
        const auto file = WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "weights/weight.bin");
        // Every case must throw ProgramError of kind malformedWeights. Reaching ADD_FAILURE means
        // the damage was missed.
        try {
            file->tensor(testCase.readOffset, testCase.readAs, testCase.shape);
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::malformedWeights) << error.what();
            EXPECT_EQ(error.offset(), testCase.errorOffset) << error.what();
            EXPECT_EQ(error.file(), "weights/weight.bin");
        }
    }
}

TEST(WeightFileTest, RefusesBadHeaders) {
    MlBundleWriter writer("unused");
    auto bytes = writer.weightBytes();
    bytes[4] = std::byte{1};  // version 1
    EXPECT_THROW(WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w"), ProgramError);
    // 63 bytes cannot hold the 64-byte header.
    bytes.resize(63);
    EXPECT_THROW(WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w"), ProgramError);
}

// A prepared copy replaces a weight's own pages: only pages of a mapped weight file are dropped,
// and its values read back unchanged from the file afterwards; other memory is never touched.
TEST(WeightFileTest, ReleasesOnlyPagesOfItsMappingAndTheyReadBackFromTheFile) {
    tessaphone::testing::TemporaryDirectory folder;
    MlBundleWriter writer(folder.path());
    std::vector<float> values(64 * 1024);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5f - 7.0f;
    const uint64_t offset = writer.addFloat32(values);
    writer.write("", true);
    const auto file = WeightFile::open(folder.path() / "weights" / "weight.bin", "weight.bin");
    const Tensor tensor = file->tensor(offset, DataType::float32, {static_cast<int64_t>(values.size())});
    // The 256 KiB of floats lie wholly inside the mapping, so their pages can be dropped, and the
    // memcmp that follows reads them back from the file.
    EXPECT_TRUE(WeightFile::releaseMappedPages(tensor.rawData(), tensor.byteCount()));
    EXPECT_EQ(std::memcmp(tensor.rawData(), values.data(), values.size() * sizeof(float)), 0);

    // Beside the mapping, or reaching past its end: not released.
    const auto* end = static_cast<const std::byte*>(file->bytes().data()) + file->bytes().size();
    // This range starts 16 bytes before the mapping's end and runs 48 bytes past it, so it is
    // refused as a whole.
    EXPECT_FALSE(WeightFile::releaseMappedPages(end - 16, 64));
    std::vector<float> owned = values;
    EXPECT_FALSE(WeightFile::releaseMappedPages(owned.data(), owned.size() * sizeof(float)));
    EXPECT_EQ(owned, values);
    const auto bytes = writer.weightBytes();
    const auto unmapped = WeightFile::fromBytes(std::as_bytes(std::span(bytes)), "w.bin");
    // Bytes given through fromBytes are a plain buffer, not a mapping, so they are never released.
    EXPECT_FALSE(WeightFile::releaseMappedPages(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace platform::ml::program
