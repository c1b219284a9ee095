/*
 * Tests for the constant-decompression kernels (affine dequantize, blockwise shift-scale, cast,
 * lookup-table and sparse expansion) and the quantize/dequantize operations. Most tests wrap one
 * statement in a small program with `constantOf` or `constantsOf`, run `main` with no inputs, and
 * compare the outputs with values worked out in the test or written literally. `expectInvalid`
 * checks that a malformed statement fails with an invalid-program error whose message contains a
 * given fragment. The last test writes packed sub-byte blobs into a bundle on disk, then loads and
 * runs it.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

/// A program returning one constant computed by `statement` (which binds `out`).
Tensor constantOf(const std::string& opset, const std::string& statement) {
    // Places the statement inside the body of `main`, under the given opset, and returns `out` as
    // the only result. `.at(0)` throws if the function returns no outputs.
    const auto program = programFromText("program(1.3)\n{\n    func main<" + opset + ">() {\n        " +
                                         statement + "\n    } -> (out);\n}\n");
    return program->function("main").run(std::vector<Tensor>{}).at(0);
}

// Same wrapping as `constantOf`, but the caller lists the results. They come back in the order of
// `results`, so tests index them by position.
std::vector<Tensor> constantsOf(const std::string& opset, const std::string& statement,
                                const std::string& results) {
    const auto program = programFromText("program(1.3)\n{\n    func main<" + opset + ">() {\n        " +
                                         statement + "\n    } -> (" + results + ");\n}\n");
    return program->function("main").run(std::vector<Tensor>{});
}

// If the program is accepted, `FAIL()` records a failure and leaves the function. Only
// `ProgramError` is caught, so any other exception escapes and gtest reports it as an error. The
// message only has to contain `fragment`, not equal it.
void expectInvalid(const std::string& opset, const std::string& statement, const std::string& fragment) {
    try {
        constantOf(opset, statement);
        FAIL() << "accepted: " << statement;
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::invalidProgram) << error.what();
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
}

// The dequantized value is scale·(q − zero_point). Scale and zero point are scalars or run along
// one axis. The output element type follows the scale type.
TEST(CompressionKernelTest, AffineDequantizeScalesPerTensorOrAlongTheAxis) {
    // Data [2, 3]; per-row (axis 0), per-column (axis 1 / -1) or scalar parameters.
    const std::vector<int> q = {-3, 0, 5, 8, 127, -128};
    struct Case {
        std::string dataType;
        int axis;
        std::vector<float> scale;
        std::vector<int> zeroPoint;
        std::string scaleType;
    };
    // Mixes a per-axis scale with a scalar zero point and the reverse. This shows that each
    // parameter is broadcast on its own.
    const std::vector<Case> cases = {
        {"int8", 0, {0.5f, 2.0f}, {1, -1}, "fp32"},      {"int8", 1, {0.5f, 2.0f, 0.25f}, {0}, "fp32"},
        {"int8", -1, {0.125f}, {3, 2, 1}, "fp16"},       {"int8", 0, {0.1f}, {0}, "fp16"},
        {"uint8", 1, {0.5f, 1.0f, 3.0f}, {128}, "fp32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType + " axis " + std::to_string(c.axis) + " " + c.scaleType);
        // For uint8, data is shifted by +128 and the per-case zero point is written for that
        // range.
        std::vector<int> data = q;
        if (c.dataType == "uint8")
            for (auto& v : data)
                v += 128;
        // A negative axis counts from the end of the rank-2 shape, so -1 becomes 1.
        const auto axis = static_cast<size_t>(c.axis < 0 ? c.axis + 2 : c.axis);
        std::vector<float> expected;
        for (size_t r = 0; r < 2; ++r)
            for (size_t col = 0; col < 3; ++col) {
                // Axis 0 selects the parameter by row, axis 1 by column.
                const size_t channel = axis == 0 ? r : col;
                float s = c.scale.size() == 1 ? c.scale[0] : c.scale[channel];
                // An fp16 scale is stored at half precision, so the expected value uses the
                // rounded scale. For example, the -1 case uses scale 0.125 and zero points [3, 2,
                // 1] by column. Element (1, 1) is 127, so 0.125·(127 − 2) = 15.625.
                if (c.scaleType == "fp16") s = halfToFloat(floatToHalf(s));
                const float z =
                    static_cast<float>(c.zeroPoint.size() == 1 ? c.zeroPoint[0] : c.zeroPoint[channel]);
                expected.push_back(s * (static_cast<float>(data[r * 3 + col]) - z));
            }
        const std::string scaleType = c.scale.size() == 1
                                          ? c.scaleType + "(" + std::to_string(c.scale[0]) + ")"
                                          : "tensor<" + c.scaleType + ", [" + std::to_string(c.scale.size()) +
                                                "]>(" + listText(c.scale) + ")";
        // A single zero point is written as a scalar of the data type, such as `uint8(128)`.
        // Otherwise it is a rank-1 tensor of that type.
        const std::string zeroType =
            c.zeroPoint.size() == 1 ? c.dataType + "(" + std::to_string(c.zeroPoint[0]) + ")"
                                    : "tensor<" + c.dataType + ", [" + std::to_string(c.zeroPoint.size()) +
                                          "]>(" + listText(c.zeroPoint) + ")";
        const Tensor out = constantOf(
            "ios16", "tensor<" + c.scaleType + ", [2, 3]> out = constexpr_affine_dequantize()[axis = int32(" +
                         std::to_string(c.axis) + "), name = string(\"dq\"), quantized_data = tensor<" +
                         c.dataType + ", [2, 3]>(" + listText(data) + "), scale = " + scaleType +
                         ", zero_point = " + zeroType + "];");
        // Checks that the result type is the scale type, not the quantized data type.
        ASSERT_EQ(rawValue(out.dataType()), c.scaleType);
        expectValues(out, c.scaleType == "fp16" ? roundedToHalf(expected) : expected, 1e-6f);
    }
    // A three-element scale along axis 0 of a [2, 3] tensor has the wrong length for that axis, so
    // it must be rejected.
    expectInvalid(
        "ios16",
        "tensor<fp32, [2, 3]> out = constexpr_affine_dequantize()[axis = int32(0), name = string(\"dq\"), "
        "quantized_data = tensor<int8, [2, 3]>([1, 2, 3, 4, 5, 6]), scale = tensor<fp32, [3]>([1, 2, 3]), "
        "zero_point = int8(0)];",
        "length does not match");
}

// Checks that each element is dequantized with the scale and offset of the block it falls in.
TEST(CompressionKernelTest, BlockwiseShiftScaleUsesTheScaleOfEachBlock) {
    // Data [2, 4], scale [2, 2]: blocks of 1 row × 2 columns.
    const std::vector<int> data = {-8, -1, 0, 7, 3, 5, -2, 1};
    // Scale and offset are [2, 2] in row-major order. Entry `block` belongs to row block `block /
    // 2` and column block `block % 2`.
    const std::vector<float> scale = {0.5f, 2.0f, 0.25f, -1.0f};
    const std::vector<int> offset = {1, -2, 0, 3};
    struct Case {
        std::string dataType;
        bool withOffset;
        std::string scaleType;
    };
    for (const Case& c : std::vector<Case>{{"int4", true, "fp16"},
                                           {"int4", false, "fp32"},
                                           {"int8", true, "fp32"},
                                           {"uint4", true, "fp16"},
                                           {"uint8", false, "fp16"},
                                           {"fp16", true, "fp16"}}) {
        SCOPED_TRACE(c.dataType + (c.withOffset ? " offset " : " ") + c.scaleType);
        std::vector<int> values = data;
        std::vector<int> offsets = offset;
        // For unsigned data types, values and offsets are both shifted by +8. The int4 range -8..7
        // then fits uint4's 0..15, and value − offset is unchanged when an offset is present.
        if (c.dataType[0] == 'u') {
            for (auto& v : values)
                v += 8;
            for (auto& v : offsets)
                v += 8;
        }
        std::vector<float> expected;
        for (size_t i = 0; i < 8; ++i) {
            // Turns the flat index of [2, 4] data into its block. Row i/4 picks the block row, and
            // the column (i%4) divided by 2 picks the block column. For i = 6 (row 1, column 2)
            // the block is 3. With the signed cases, −1·(−2 − 3) = 5.
            const size_t block = (i / 4) * 2 + (i % 4) / 2;
            const float shifted =
                static_cast<float>(values[i]) - (c.withOffset ? static_cast<float>(offsets[block]) : 0.0f);
            expected.push_back(scale[block] * shifted);
        }
        const std::string statement =
            "tensor<" + c.scaleType + ", [2, 4]> out = constexpr_blockwise_shift_scale(data = tensor<" +
            c.dataType + ", [2, 4]>(" + listText(values) + ")" +
            (c.withOffset ? ", offset = tensor<" + c.dataType + ", [2, 2]>(" + listText(offsets) + ")" : "") +
            ", scale = tensor<" + c.scaleType + ", [2, 2]>(" + listText(scale) + "))[name = string(\"dq\")];";
        const Tensor out = constantOf("ios18", statement);
        // fp16 outputs are compared against the fp32 products rounded to half.
        expectValues(out, c.scaleType == "fp16" ? roundedToHalf(expected) : expected, 1e-6f);
    }
    // Three scale columns cannot split the four data columns evenly.
    expectInvalid(
        "ios18",
        "tensor<fp32, [2, 4]> out = constexpr_blockwise_shift_scale(data = tensor<int8, [2, 4]>([1, 2, 3, "
        "4, 5, 6, 7, 8]), scale = tensor<fp32, [2, 3]>([1, 1, 1, 1, 1, 1]))[name = string(\"dq\")];",
        "do not divide");
    // The offset is uint8 while the data is int8. The expected message names the offset.
    expectInvalid(
        "ios18",
        "tensor<fp32, [2]> out = constexpr_blockwise_shift_scale(data = tensor<int8, [2]>([1, 2]), offset "
        "= tensor<uint8, [1]>([1]), scale = tensor<fp32, [1]>([1]))[name = string(\"dq\")];",
        "offset");
    // The same operation under ios17 must be refused with a message naming the opset that
    // introduced it.
    expectInvalid("ios17",
                  "tensor<fp32, [2]> out = constexpr_blockwise_shift_scale(data = tensor<int8, [2]>([1, 2]), "
                  "scale = tensor<fp32, [1]>([1]))[name = string(\"dq\")];",
                  "opset ios18");
}

// ios16 takes the operands as bracketed attributes, while ios18 takes them as call arguments. Both
// forms must give the same result.
TEST(CompressionKernelTest, ConstexprCastReadsAttributesOrArguments) {
    // 0.099975586 is the fp16 value that the source literal 0.1 is stored as. The cast to fp32 is
    // exact, so the tolerance is 0.
    const std::vector<float> values = {1.5f, -2.0f, 0.099975586f};
    expectValues(constantOf("ios16",
                            "tensor<fp32, [3]> out = constexpr_cast()[name = string(\"c\"), output_dtype = "
                            "string(\"fp32\"), source_val = tensor<fp16, [3]>([1.5, -2, 0.1])];"),
                 values, 0);
    expectValues(constantOf("ios18",
                            "tensor<fp32, [3]> out = constexpr_cast(output_dtype = string(\"fp32\"), "
                            "source_val = tensor<fp16, [3]>([1.5, -2, 0.1]))[name = string(\"c\")];"),
                 values, 0);
    // Casting to anything other than fp32 is rejected, even fp16 to fp16.
    expectInvalid("ios18",
                  "tensor<fp32, [3]> out = constexpr_cast(output_dtype = string(\"fp16\"), source_val = "
                  "tensor<fp16, [3]>([1.5, -2, 0.1]))[name = string(\"c\")];",
                  "only produces fp32");
}

TEST(CompressionKernelTest, LutToDenseIos16UnpacksIndicesLowBitsFirst) {
    // Four-entry table: 2-bit indices 1, 3, 0, 2 in one byte (first index in the low bits), then 3, 1.
    const int byte0 = 1 | (3 << 2) | (0 << 4) | (2 << 6);
    const int byte1 = 3 | (1 << 2);
    const Tensor out = constantOf(
        "ios16", "tensor<fp32, [2, 3]> out = constexpr_lut_to_dense()[indices = tensor<uint8, [2]>([" +
                     std::to_string(byte0) + ", " + std::to_string(byte1) +
                     "]), lut = tensor<fp32, [4]>([10, 11, 12, 13]), name = string(\"l\"), shape = "
                     "tensor<uint32, [2]>([2, 3])];");
    // Indices 1, 3, 0, 2, 3, 1 look up 11, 13, 10, 12, 13, 11 in the table.
    expectValues(out, {11, 13, 10, 12, 13, 11}, 0);
    // int8 table with 16 entries (4-bit indices).
    const Tensor nibbles = constantOf(
        "ios16",
        "tensor<int8, [3]> out = constexpr_lut_to_dense()[indices = tensor<uint8, [2]>([33, 15]), lut = "
        "tensor<int8, [16]>([0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15]), name "
        "= string(\"l\"), shape = tensor<uint32, [1]>([3])];");
    // Byte 33 holds nibble 1 in its low bits and 2 in its high bits. Byte 15 holds 15 in its low
    // nibble. The indices 1, 2, 15 pick -1, -2, -15 from the table.
    expectIntegers(nibbles, {-1, -2, -15});
    // A three-entry table is rejected, with a message about the entry count.
    expectInvalid("ios16",
                  "tensor<fp32, [2]> out = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([0]), lut = "
                  "tensor<fp32, [3]>([1, 2, 3]), name = string(\"l\"), shape = tensor<uint32, [1]>([2])];",
                  "entries");
    // A two-entry table gives 1-bit indices, so nine outputs need two bytes while only one is
    // supplied.
    expectInvalid("ios16",
                  "tensor<fp32, [9]> out = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([0]), lut = "
                  "tensor<fp32, [2]>([1, 2]), name = string(\"l\"), shape = tensor<uint32, [1]>([9])];",
                  "bytes");
}

// In ios18 the table shape is [tables along dim 0, tables along dim 1, entries, vector length].
// Each index uses the table of its block.
TEST(CompressionKernelTest, LutToDenseIos18UsesOneTablePerBlockAndVectorEntries) {
    // Indices uint2 [2, 4]; two tables along dim 0 (one per row), scalars.
    const std::string indices = "tensor<uint2, [2, 4]>([[0, 1, 2, 3], [3, 2, 1, 0]])";
    const Tensor scalar = constantOf(
        "ios18",
        "tensor<fp16, [2, 4]> out = constexpr_lut_to_dense(indices = " + indices +
            ", lut = tensor<fp16, [2, 1, 4, 1]>([1, 2, 3, 4, 10, 20, 30, 40]))[name = string(\"l\")];");
    // Row 0 uses table {1..4} with indices 0..3. Row 1 uses {10..40} with the indices reversed,
    // giving 40, 30, 20, 10.
    expectValues(scalar, {1, 2, 3, 4, 40, 30, 20, 10}, 0);
    // One table, vectors of 2 along axis 1: output [2, 8], index p writes columns 2p, 2p+1.
    const Tensor vectors =
        constantOf("ios18", "tensor<fp32, [2, 8]> out = constexpr_lut_to_dense(indices = " + indices +
                                ", lut = tensor<fp32, [1, 1, 4, 2]>([0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5]), "
                                "vector_axis = int32(-1))[name = string(\"l\")];");
    // Index 0 maps to (0, 0.5) and index 3 maps to (3, 3.5). Each row's vectors are laid side by
    // side along the last axis.
    expectValues(vectors, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 3, 3.5, 2, 2.5, 1, 1.5, 0, 0.5}, 0);
    // Vectors along axis 0: output [4, 4]; row r of the indices writes rows 2r and 2r+1.
    const Tensor rows =
        constantOf("ios18", "tensor<int8, [4, 4]> out = constexpr_lut_to_dense(indices = " + indices +
                                ", lut = tensor<int8, [1, 1, 4, 2]>([0, 1, 2, 3, 4, 5, 6, 7]), "
                                "vector_axis = int32(0))[name = string(\"l\")];");
    // For row 0, indices 0..3 pick vectors (0,1), (2,3), (4,5), (6,7). Their first components fill
    // output row 0 and their second components fill row 1. Row 1's reversed indices fill rows 2
    // and 3.
    expectIntegers(rows, {0, 2, 4, 6, 1, 3, 5, 7, 6, 4, 2, 0, 7, 5, 3, 1});
    // Vector length 2 without `vector_axis` has no axis to expand, so it is rejected.
    expectInvalid("ios18",
                  "tensor<fp32, [2, 8]> out = constexpr_lut_to_dense(indices = " + indices +
                      ", lut = tensor<fp32, [1, 1, 4, 2]>([0, 0, 0, 0, 0, 0, 0, 0]))[name = string(\"l\")];",
                  "vector_axis");
    // uint2 indices address four entries, but the table holds only two.
    expectInvalid("ios18",
                  "tensor<fp32, [2, 4]> out = constexpr_lut_to_dense(indices = " + indices +
                      ", lut = tensor<fp32, [1, 1, 2, 1]>([0, 0]))[name = string(\"l\")];",
                  "entries");
}

TEST(CompressionKernelTest, SparseToDensePlacesValuesAtSetMaskBits) {
    // iOS16: mask bytes, bit i (low first) for element i; 10 elements → 2 bytes.
    const int mask0 = 0b10000101, mask1 = 0b10;  // elements 0, 2, 7, 9
    const Tensor old = constantOf(
        "ios16", "tensor<fp16, [2, 5]> out = constexpr_sparse_to_dense()[mask = tensor<uint8, [2]>([" +
                     std::to_string(mask0) + ", " + std::to_string(mask1) +
                     "]), name = string(\"s\"), nonzero_data = tensor<fp16, [4]>([1, 2, 3, 4]), shape = "
                     "tensor<uint32, [2]>([2, 5])];");
    // The four values fill the set positions in flat order, and every other position is 0.
    expectValues(old, {1, 0, 2, 0, 0, 0, 0, 3, 0, 4}, 0);
    // iOS18: uint1 mask of the output shape; int4 values stay int4.
    const Tensor packed = constantOf(
        "ios18",
        "tensor<int4, [2, 3]> out = constexpr_sparse_to_dense(mask = tensor<uint1, [2, 3]>([[0, 1, 1], "
        "[1, 0, 0]]), nonzero_data = tensor<int4, [3]>([-8, 7, -1]))[name = string(\"s\")];");
    // The set mask positions are flat 1, 2 and 3. The int4 values keep their sign.
    expectIntegers(packed, {0, -8, 7, -1, 0, 0});
    // The mask has two set bits but three values are supplied, so the counts must match.
    expectInvalid("ios18",
                  "tensor<fp32, [3]> out = constexpr_sparse_to_dense(mask = tensor<uint1, [3]>([1, 1, 0]), "
                  "nonzero_data = tensor<fp32, [3]>([1, 2, 3]))[name = string(\"s\")];",
                  "set mask bits");
}

// The sparse outputs of one operation feed a second one in the same program, and all three results
// are checked.
TEST(CompressionKernelTest, LutToSparseFeedsSparseToDense) {
    // Mask [2, 2] with 3 set bits; 1-bit indices into one table of 2-vectors along axis 1.
    const auto results = constantsOf(
        "ios18",
        "tensor<uint1, [2, 4]> m, tensor<fp32, [6]> v = constexpr_lut_to_sparse(indices_mask = tensor<uint1, "
        "[2, 2]>([[1, 0], [1, 1]]), indices_nonzero_data = tensor<uint1, [3]>([1, 0, 1]), lut = tensor<fp32, "
        "[1, 1, 2, 2]>([5, 6, 7, 8]), vector_axis = int32(1))[name = string(\"ls\")];\n"
        "        tensor<fp32, [2, 4]> out = constexpr_sparse_to_dense(mask = m, nonzero_data = v)[name = "
        "string(\"sd\")];",
        "m, v, out");
    // Each set index-mask bit widens into two set bits along axis 1, the vector axis, so
    // [[1,0],[1,1]] becomes [[1,1,0,0],[1,1,1,1]].
    expectIntegers(results[0], {1, 1, 0, 0, 1, 1, 1, 1});
    // Index 1 maps to (7, 8) and index 0 to (5, 6). Indices 1, 0, 1 give 7, 8, 5, 6, 7, 8.
    expectValues(results[1], {7, 8, 5, 6, 7, 8}, 0);
    // The dense expansion puts those six values at the set bits of `m`.
    expectValues(results[2], {7, 8, 0, 0, 5, 6, 7, 8}, 0);
    // Scalar entries, two tables along dim 0.
    const auto scalars =
        constantsOf("ios18",
                    "tensor<uint1, [2, 2]> m, tensor<fp16, [3]> out = constexpr_lut_to_sparse(indices_mask = "
                    "tensor<uint1, [2, 2]>([[0, 1], [1, 1]]), indices_nonzero_data = tensor<uint1, [3]>([1, "
                    "0, 1]), lut = "
                    "tensor<fp16, [2, 1, 2, 1]>([1, 2, 3, 4]))[name = string(\"ls\")];",
                    "m, out");
    // The mask sets (0,1), (1,0) and (1,1). Row 0 uses table {1, 2}, so index 1 gives 2. Row 1
    // uses {3, 4}, so indices 0 and 1 give 3 and 4.
    expectValues(scalars[1], {2, 3, 4}, 0);
}

TEST(CompressionKernelTest, SparseBlockwiseShiftScaleDequantizesByDensePosition) {
    // Mask [2, 4], scale [1, 2]: columns 0-1 use block 0, columns 2-3 block 1.
    const auto results = constantsOf(
        "ios18",
        "tensor<uint1, [2, 4]> m, tensor<fp32, [4]> v = constexpr_sparse_blockwise_shift_scale(data_mask = "
        "tensor<uint1, [2, 4]>([[1, 0, 0, 1], [0, 1, 1, 0]]), nonzero_data = tensor<int8, [4]>([4, -2, 6, "
        "3]), "
        "offset = tensor<int8, [1, 2]>([1, -1]), scale = tensor<fp32, [1, 2]>([0.5, 2]))[name = "
        "string(\"sb\")];\n"
        "        tensor<fp32, [2, 4]> out = constexpr_sparse_to_dense(mask = m, nonzero_data = v)[name = "
        "string(\"sd\")];",
        "m, v, out");
    // The mask output matches `data_mask`.
    expectIntegers(results[0], {1, 0, 0, 1, 0, 1, 1, 0});
    // The nonzero values sit at (0,0), (0,3), (1,1) and (1,2), so their blocks are 0, 1, 0, 1.
    // Each value takes the offset and scale of that block.
    const std::vector<float> values = {0.5f * (4 - 1), 2.0f * (-2 + 1), 0.5f * (6 - 1), 2.0f * (3 + 1)};
    expectValues(results[1], values, 0);
    expectValues(results[2], {values[0], 0, 0, values[1], 0, values[2], values[3], 0}, 0);
}

// Quantization divides by the scale, rounds ties to even, adds the zero point and clamps to the
// output type. Dequantizing the result must give scale·(q − zero_point).
TEST(CompressionKernelTest, QuantizeRoundsHalfToEvenAndClampsAndDequantizeInverts) {
    const std::vector<float> x = {-1.25f, 0.25f, 0.75f, 1.25f, 200.0f, -100.0f};  // [2, 3]
    struct Case {
        std::string type;
        std::vector<float> scale;
        std::vector<int> zeroPoint;
        std::string axis;
        std::vector<int64_t> expected;
    };
    // In the uint8 case, -2 + 10 = 8, and 400 + 10 and -200 + 10 clamp to 255 and 0. In the
    // per-row case, -1.25/0.25 = -5, 1.25/1 rounds to 1, and 200 clamps to 127.
    const std::vector<Case> cases = {
        // x / 0.5 = -2.5, 0.5, 1.5, 2.5, 400, -200 → ties to even: -2, 0, 2, 2 → +zero point 1.
        {"int8", {0.5f}, {1}, "", {-1, 1, 3, 3, 127, -128}},
        {"uint8", {0.5f}, {10}, "", {8, 10, 12, 12, 255, 0}},
        // Per row (axis 0): scale 0.25 for row 0 and 1 for row 1, no zero point.
        {"int8", {0.25f, 1.0f}, {}, "0", {-5, 1, 3, 1, 127, -100}},
    };
    for (const auto& c : cases) {
        // Every input and scale here is exact in fp16, so both precisions must give the same
        // integers.
        for (const bool half : {false, true}) {
            SCOPED_TRACE(c.type + " axis '" + c.axis + "'" + (half ? " fp16" : ""));
            const std::string ft = half ? "fp16" : "fp32";
            const std::string scale =
                "tensor<" + ft + ", [" + std::to_string(c.scale.size()) + "]>(" + listText(c.scale) + ")";
            const std::string zero =
                c.zeroPoint.empty() ? ""
                                    : ", zero_point = " + c.type + "(" + std::to_string(c.zeroPoint[0]) + ")";
            // With no axis given, the scale and zero point must be scalars or one-element tensors.
            const std::string axis = c.axis.empty() ? "" : ", axis = int32(" + c.axis + ")";
            const Tensor input = half ? f16({2, 3}, x) : f32({2, 3}, x);
            const Tensor q = runOperation("ios17", {{"x", input}}, "tensor<" + c.type + ", [2, 3]>",
                                          "quantize(input = x, output_dtype = string(\"" + c.type +
                                              "\"), scale = " + scale + zero + axis + ")");
            expectIntegers(q, c.expected);
            // dequantize(quantize(x)) = scale · (q − zero_point)
            const Tensor back = runOperation(
                "ios17", {{"q", q}}, "tensor<" + ft + ", [2, 3]>",
                "dequantize(input = q, scale = " + scale + (c.zeroPoint.empty() ? "" : zero) + axis + ")");
            std::vector<float> expected;
            for (size_t i = 0; i < 6; ++i) {
                // With per-row scales, the element at flat index i uses the scale of row i / 3.
                const float s = c.scale.size() == 1 ? c.scale[0] : c.scale[i / 3];
                const float z = c.zeroPoint.empty() ? 0.0f : static_cast<float>(c.zeroPoint[0]);
                expected.push_back(s * (static_cast<float>(c.expected[i]) - z));
            }
            expectValues(back, expected, 1e-6f);
        }
    }
    // int16 is not accepted as `output_dtype`, and the error names that parameter.
    try {
        runOperation("ios17", {{"x", f32({2}, {1, 2})}}, "tensor<int8, [2]>",
                     "quantize(input = x, output_dtype = string(\"int16\"), scale = fp32(1))");
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_NE(std::string(error.what()).find("output_dtype"), std::string::npos) << error.what();
    }
    // A two-element scale without `axis` is rejected.
    try {
        runOperation(
            "ios17", {{"x", f32({2}, {1, 2})}}, "tensor<int8, [2]>",
            "quantize(input = x, output_dtype = string(\"int8\"), scale = tensor<fp32, [2]>([1, 2]))");
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_NE(std::string(error.what()).find("axis is required"), std::string::npos) << error.what();
    }
}

// Data is read from files in the bundle rather than from inline literals. This checks the bit
// order and sign extension of the packed blob reader.
TEST(CompressionKernelTest, SubByteBlobsAreReadLowBitsFirst) {
    // uint3 indices straddle bytes; int4 data is sign-extended.
    TemporaryDirectory folder;
    MlBundleWriter writer(folder / "m.mlmodelc");
    // The values fit in 3 bits. Six of them take 18 bits, which packs into three bytes.
    const std::vector<int> indices = {5, 1, 7, 2, 0, 6};  // 18 bits → 3 bytes, 6 bits padding
    std::vector<std::byte> packedIndices(3, std::byte{0});
    // Bit b of index i goes to stream bit 3i + b, in byte (3i+b)/8 at bit (3i+b)%8. Index 2, the
    // value 7, therefore takes bits 6 and 7 of byte 0 and bit 0 of byte 1.
    for (size_t i = 0; i < indices.size(); ++i)
        for (int b = 0; b < 3; ++b)
            if ((indices[i] >> b) & 1)
                packedIndices[(i * 3 + b) / 8] |= std::byte{static_cast<uint8_t>(1u << ((i * 3 + b) % 8))};
    const uint64_t indexOffset = writer.addBlob(12, packedIndices, 6);
    // 0x8f holds low nibble 0xf (-1) and high nibble 0x8 (-8). 0x17 holds 7 and then 1.
    const std::vector<std::byte> nibbles = {std::byte{0x8f}, std::byte{0x17}};  // -1, -8, 7, 1
    const uint64_t dataOffset = writer.addBlob(8, nibbles);
    // The program refers to each blob through `blobValue` and its offset, so the kernels must
    // fetch and unpack the stored bytes.
    writer.write(R"(program(1.3)
{
    func main<ios18>() {
        tensor<fp32, [6]> l = constexpr_lut_to_dense(indices = )" +
                 MlBundleWriter::blobValue("tensor<uint3, [6]>", indexOffset) +
                 R"(, lut = tensor<fp32, [1, 8, 1]>([0, 10, 20, 30, 40, 50, 60, 70]))[name = string("l")];
        tensor<fp16, [4]> d = constexpr_blockwise_shift_scale(data = )" +
                 MlBundleWriter::blobValue("tensor<int4, [4]>", dataOffset) +
                 R"(, scale = tensor<fp16, [1]>([0.5]))[name = string("d")];
    } -> (l, d);
}
)");
    // Outputs come back in the order `l`, `d`.
    const auto outputs = LoadedProgram::load(writer.root())->function("main").run(std::vector<Tensor>{});
    // One table of eight scalars, indexed by 5, 1, 7, 2, 0, 6.
    expectValues(outputs[0], {50, 10, 70, 20, 0, 60}, 0);
    // Each signed nibble times 0.5 gives the values, all exact in fp16.
    expectValues(outputs[1], {-0.5f, -4, 3.5f, 0.5f}, 0);
}

}  // namespace
}  // namespace platform::ml::program
