/*
 * Checks that conv and matmul reading a compressed constant weight give the results of the same
 * program whose weight the test has already expanded into an fp32 constant. forms() lists every
 * compressed encoding; each one writes its data blobs through an MlBundleWriter, returns the
 * statement that defines `w`, and fills in the values the weight expands to. variants() lists the
 * operation shapes, and programText places a weight statement and an optional bias into a main
 * function around one call. Further tests use QuantizedWeight::expandedBytes to check when a
 * weight is expanded, and they also cover a hand-summed grouped conv, operands that do not fit the
 * weight, and one plan run on several threads at once.
 */
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "platform/dsp/Blas.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/Shape.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

// conv and matmul reading a compact constant weight (quantised or fp16) against the
// same program with the weight expanded to an fp32 constant by the test, which the
// fp32 kernels use: every compressed form × every conv and matmul shape, fp32 and fp16
// activations.
namespace platform::ml::program {
namespace {

using namespace testing;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

// %a writes the float in hexadecimal (0.5 becomes "0x1p-1"), so the program text parses back to
// exactly the float used for the expected values, with no decimal rounding.
std::string number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

/// Deterministic integers in [low, high].
std::vector<int> integers(int64_t n, int low, int high, uint32_t seed) {
    // Each call with the same seed gives the same values, so expected and compressed data stay in
    // step; each form uses its own seed.
    std::vector<int> values(static_cast<size_t>(n));
    for (auto& value : values) {
        // Linear congruential step on 32-bit unsigned arithmetic, where wrap-around is defined.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, so they are shifted out before taking
        // the value modulo the range size (16 for [-8, 7]).
        value = low + static_cast<int>((seed >> 8) % static_cast<uint32_t>(high - low + 1));
    }
    return values;
}

/// Packs `bits`-bit values LSB first (value i starts at bit i·bits of the stream).
std::vector<std::byte> packed(const std::vector<int>& values, int bits) {
    // Byte count rounded up to whole bytes: 5 values of 3 bits take 15 bits and so 2 bytes, the
    // last bit left zero.
    std::vector<std::byte> bytes((values.size() * static_cast<size_t>(bits) + 7) / 8, std::byte{0});
    for (size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < bits; ++b)
            if ((values[i] >> b) & 1) {
                // Worked position: with 4 bits, value 1's bit 0 is stream bit 4, the low bit of
                // the high nibble of byte 0, so value 0 sits in the low nibble.
                const size_t bit = i * static_cast<size_t>(bits) + static_cast<size_t>(b);
                bytes[bit / 8] |= static_cast<std::byte>(1u << (bit % 8));
            }
    return bytes;
}

std::vector<std::byte> nibbles(const std::vector<int>& values) {
    return packed(values, 4);
}

/// Padding bits after `count` values of `bits` bits, up to whole bytes.
uint64_t paddingBits(size_t count, int bits) {
    // Worked: 5 values of 3 bits fill 15 bits, 15 % 8 = 7, so 1 padding bit; when the bits fill
    // whole bytes the outer % 8 turns 8 into 0.
    return (8 - count * static_cast<size_t>(bits) % 8) % 8;
}

/// The straightforward dequantisation: value = scale[block] · (q − offset[block]) in fp32,
/// rounded to fp16 when the weight's type is fp16.
std::vector<float> dequantized(const std::vector<int>& q, const Shape& shape, const Shape& scaleShape,
                               const std::vector<float>& scale, const std::vector<int>& offset, bool half) {
    std::vector<float> values(q.size());
    const Shape strides = rowMajorStrides(shape), scaleStrides = rowMajorStrides(scaleShape);
    // scaleShape counts blocks per dimension and must divide shape; an all-ones scaleShape puts
    // every element in block 0 (per tensor).
    for (int64_t i = 0; i < platform::ml::elementCount(shape); ++i) {
        int64_t block = 0;
        // Block of element i: its coordinate in each dimension divided by the block size there,
        // laid out row-major over scaleShape. For shape [6, 4, 3] and scaleShape [3, 2, 1] the
        // block sizes are [2, 2, 3], so coordinate (5, 3, 2) lies in block (2, 1, 0), which is
        // index 2·2 + 1 = 5.
        for (size_t d = 0; d < shape.size(); ++d)
            block += (i / strides[d] % shape[d]) / (shape[d] / scaleShape[d]) * scaleStrides[d];
        const auto b = static_cast<size_t>(block);
        float v = static_cast<float>(q[static_cast<size_t>(i)]);
        // An empty offset means the form has no zero point, so nothing is subtracted.
        if (!offset.empty()) v -= static_cast<float>(offset[b]);
        values[static_cast<size_t>(i)] = scale[b] * v;
    }
    // An fp16 weight holds each value rounded once to fp16 after the fp32 product, so the expected
    // values are rounded the same way.
    return half ? roundedToHalf(values) : values;
}

/// A compressed form: writes the statement defining `w` of `shape` (adding its blobs) and
/// gives the expanded values; programs using it are of `opset`.
struct Form {
    // `define` writes the form's blobs into the given writer, returns the statement defining `w`
    // for the shape, and overwrites the vector with the values `w` expands to, row-major.
    std::string name;
    std::function<std::string(MlBundleWriter&, const Shape&, std::vector<float>&)> define;
    std::string opset = "ios18";
};

// Scales cycle through base times 1 to 5 (0.0003, 0.0006, … 0.0015, then again); when rounded to
// fp16 the fp16 value is both written to the program and used for the expected values.
std::vector<float> scales(int64_t n, float base, bool half) {
    std::vector<float> values(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = base * static_cast<float>(1 + i % 5);
    return half ? roundedToHalf(values) : values;
}

/// Blocks of two rows (when even) and two blocks along dimension 1 (when even).
Shape blockShape(const Shape& shape) {
    // Gives block counts, not sizes: [6, 4, 3] gives [3, 2, 1], blocks of 2 × 2 × 3; an odd first
    // size gives one row per block, and [1, 6, 8] gives [1, 2, 1].
    Shape blocks(shape.size(), 1);
    blocks[0] = shape[0] % 2 == 0 ? shape[0] / 2 : shape[0];
    if (shape.size() > 1 && shape[1] % 2 == 0) blocks[1] = 2;
    return blocks;
}

std::vector<Form> forms() {
    std::vector<Form> all;
    all.push_back(
        {"int8 affine per tensor", [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
             // Per tensor: a single scale and zero point 3, applied through an all-ones scale
             // shape.
             const auto q = integers(platform::ml::elementCount(shape), -128, 127, 1);
             std::vector<int8_t> bytes(q.begin(), q.end());
             const uint64_t blob = writer.addInt8(bytes);
             const float scale = 0.0004f;
             out = dequantized(q, shape, Shape(shape.size(), 1), {scale}, {3}, false);
             return "tensor<fp32, " + shapeText(shape) +
                    "> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                    "quantized_data = " +
                    MlBundleWriter::blobValue("tensor<int8, " + shapeText(shape) + ">", blob) +
                    ", scale = fp32(" + number(scale) + "), zero_point = int8(3)];";
         }});
    all.push_back({"uint8 affine per channel, fp16",
                   [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
                       const auto q = integers(platform::ml::elementCount(shape), 0, 255, 2);
                       std::vector<uint8_t> bytes(q.begin(), q.end());
                       const uint64_t blob = writer.addUInt8(bytes);
                       // One fp16 scale and one zero point in [100, 150] per slice along dimension
                       // 0, matching axis 0.
                       const auto scale = scales(shape[0], 0.0003f, true);
                       const auto zero = integers(shape[0], 100, 150, 3);
                       Shape scaleShape(shape.size(), 1);
                       scaleShape[0] = shape[0];
                       out = dequantized(q, shape, scaleShape, scale, zero, true);
                       const std::string c = std::to_string(shape[0]);
                       return "tensor<fp16, " + shapeText(shape) +
                              "> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                              "quantized_data = " +
                              MlBundleWriter::blobValue("tensor<uint8, " + shapeText(shape) + ">", blob) +
                              ", scale = tensor<fp16, [" + c + "]>(" + listText(scale, number) +
                              "), zero_point = tensor<uint8, [" + c + "]>(" + listText(zero) + ")];";
                   }});
    all.push_back(
        {"int4 blockwise, fp16", [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
             const auto q = integers(platform::ml::elementCount(shape), -8, 7, 4);
             // Odd element counts leave the high nibble of the last byte unused, which the blob
             // records as 4 padding bits.
             const uint64_t blob = writer.addBlob(MlBundleWriter::int4, nibbles(q), q.size() % 2 * 4);
             const Shape scaleShape = blockShape(shape);
             const auto scale = scales(platform::ml::elementCount(scaleShape), 0.006f, true);
             // Blockwise without an offset: value = scale[block] · q.
             out = dequantized(q, shape, scaleShape, scale, {}, true);
             return "tensor<fp16, " + shapeText(shape) + "> w = constexpr_blockwise_shift_scale(data = " +
                    MlBundleWriter::blobValue("tensor<int4, " + shapeText(shape) + ">", blob) +
                    ", scale = tensor<fp16, " + shapeText(scaleShape) + ">(" + listText(scale, number) +
                    "))[name = string(\"w\")];";
         }});
    all.push_back({"uint4 per channel with offset",
                   [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
                       const auto q = integers(platform::ml::elementCount(shape), 0, 15, 5);
                       const uint64_t blob =
                           writer.addBlob(MlBundleWriter::uint4, nibbles(q), q.size() % 2 * 4);
                       Shape scaleShape(shape.size(), 1);
                       scaleShape[0] = shape[0];
                       const auto scale = scales(shape[0], 0.005f, false);
                       // Offsets in [6, 9] are within the 4-bit range of the uint4 offset tensor.
                       const auto offset = integers(shape[0], 6, 9, 6);
                       out = dequantized(q, shape, scaleShape, scale, offset, false);
                       return "tensor<fp32, " + shapeText(shape) +
                              "> w = constexpr_blockwise_shift_scale(data = " +
                              MlBundleWriter::blobValue("tensor<uint4, " + shapeText(shape) + ">", blob) +
                              ", offset = tensor<uint4, " + shapeText(scaleShape) + ">(" + listText(offset) +
                              "), scale = tensor<fp32, " + shapeText(scaleShape) + ">(" +
                              listText(scale, number) + "))[name = string(\"w\")];";
                   }});
    all.push_back({"int8 blockwise with offset",
                   [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
                       const auto q = integers(platform::ml::elementCount(shape), -128, 127, 7);
                       std::vector<int8_t> bytes(q.begin(), q.end());
                       const uint64_t blob = writer.addInt8(bytes);
                       const Shape scaleShape = blockShape(shape);
                       const auto scale = scales(platform::ml::elementCount(scaleShape), 0.0002f, false);
                       // One int8 offset in [-5, 5] per block, next to one scale per block.
                       const auto offset = integers(platform::ml::elementCount(scaleShape), -5, 5, 8);
                       out = dequantized(q, shape, scaleShape, scale, offset, false);
                       return "tensor<fp32, " + shapeText(shape) +
                              "> w = constexpr_blockwise_shift_scale(data = " +
                              MlBundleWriter::blobValue("tensor<int8, " + shapeText(shape) + ">", blob) +
                              ", offset = tensor<int8, " + shapeText(scaleShape) + ">(" + listText(offset) +
                              "), scale = tensor<fp32, " + shapeText(scaleShape) + ">(" +
                              listText(scale, number) + "))[name = string(\"w\")];";
                   }});
    all.push_back(
        {"uint2 look-up table, one table (ios17)",
         [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
             const auto indices = integers(platform::ml::elementCount(shape), 0, 3, 9);
             // 2-bit indices, four to a byte; the op takes them as a uint8 byte vector and gets
             // the dense shape from the separate `shape` operand.
             const std::vector<std::byte> bytes = packed(indices, 2);
             const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
             const uint64_t blob = writer.addUInt8(std::vector<uint8_t>(first, first + bytes.size()));
             // The table entries are rounded to fp16 first, so each expanded value is exactly the
             // entry its index picks.
             const std::vector<float> table = roundedToHalf({-0.07f, -0.01f, 0.02f, 0.09f});
             out.clear();
             for (int index : indices)
                 out.push_back(table[static_cast<size_t>(index)]);
             const std::vector<int> sizes(shape.begin(), shape.end());
             return "tensor<fp16, " + shapeText(shape) + "> w = constexpr_lut_to_dense()[indices = " +
                    MlBundleWriter::blobValue("tensor<uint8, [" + std::to_string(bytes.size()) + "]>", blob) +
                    ", lut = tensor<fp16, [4]>(" + listText(table, number) +
                    "), name = string(\"w\"), shape = tensor<uint32, [" + std::to_string(shape.size()) +
                    "]>(" + listText(sizes) + ")];";
         },
         "ios17"});
    all.push_back(
        {"uint3 look-up tables per block",
         [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
             // 3-bit indices in [0, 7], one 8-entry table per block of blockShape.
             const auto indices = integers(platform::ml::elementCount(shape), 0, 7, 10);
             const uint64_t blob =
                 writer.addBlob(MlBundleWriter::uint3, packed(indices, 3), paddingBits(indices.size(), 3));
             const Shape blocks = blockShape(shape);
             // Table entries are 0.004 · (i·5 mod 17 − 8), in [−0.032, 0.032].
             std::vector<float> tables(static_cast<size_t>(platform::ml::elementCount(blocks) * 8));
             for (size_t i = 0; i < tables.size(); ++i)
                 tables[i] = 0.004f * static_cast<float>(static_cast<int>(i * 5 % 17) - 8);
             // Expanded: entry `index` of the table of the element's block.
             const Shape strides = rowMajorStrides(shape), blockStrides = rowMajorStrides(blocks);
             out.clear();
             for (int64_t i = 0; i < platform::ml::elementCount(shape); ++i) {
                 int64_t table = 0;
                 // Same block index as in dequantized; the expanded value is entry `index` of that
                 // block's table, found at table · 8 + index.
                 for (size_t d = 0; d < shape.size(); ++d)
                     table += (i / strides[d] % shape[d]) / (shape[d] / blocks[d]) * blockStrides[d];
                 out.push_back(tables[static_cast<size_t>(table * 8 + indices[static_cast<size_t>(i)])]);
             }
             Shape lutShape = blocks;
             lutShape.push_back(8);
             // The lut shape is the block grid plus 8 entries of one scalar each.
             lutShape.push_back(1);
             return "tensor<fp32, " + shapeText(shape) + "> w = constexpr_lut_to_dense(indices = " +
                    MlBundleWriter::blobValue("tensor<uint3, " + shapeText(shape) + ">", blob) +
                    ", lut = tensor<fp32, " + shapeText(lutShape) + ">(" + listText(tables, number) +
                    "))[name = string(\"w\")];";
         }});
    all.push_back({"fp16 constant", [](MlBundleWriter& writer, const Shape& shape, std::vector<float>& out) {
                       // Every seventh element is replaced before the blob is written, and the
                       // blob holds exactly these values, so the expected values are the stored
                       // fp16 values.
                       out = roundedToHalf(ramp(platform::ml::elementCount(shape), 0.01f));
                       for (size_t i = 0; i < out.size(); i += 7)
                           out[i] = halfToFloat(floatToHalf(0.003f * static_cast<float>(i % 11)));
                       const uint64_t blob = writer.addFloat16(out);
                       return "tensor<fp16, " + shapeText(shape) +
                              "> w = const()[name = string(\"w\"), val = " +
                              MlBundleWriter::blobValue("tensor<fp16, " + shapeText(shape) + ">", blob) +
                              "];";
                   }});
    return all;
}

/// One operation reading `w` (and the bias `b` of w's first size when `bias`).
struct Variant {
    // x, w and y are the shapes of the input, the weight and the declared result; `call` is the
    // operation text; with `bias` a constant `b` of w[0] values is defined.
    std::string name;
    Shape x, w, y;
    std::string call;
    bool bias = false;
};

std::vector<Variant> variants() {
    const std::string same = "pad_type = string(\"same\")";
    // Worked sizes: stride 2, dilation 2, pads 1 and 2 on length 17 give (17 + 3 − 5) / 2 + 1 = 8;
    // stride-2 3 × 3 on 9 × 10 without padding gives 4 × 4; kernel 3 on length 12 gives 10; matmul
    // [4, 8] by [2, 6, 8] transposed broadcasts x to [2, 4, 6].
    return {
        {"conv 1-D same, bias",
         {1, 6, 20},
         {8, 6, 3},
         {1, 8, 20},
         "conv(bias = b, " + same + ", weight = w, x = x)",
         true},
        {"conv 1-D stride, dilation, custom pad",
         {2, 4, 17},
         {6, 4, 3},
         {2, 6, 8},
         "conv(dilations = tensor<int32, [1]>([2]), pad = tensor<int32, [2]>([1, 2]), pad_type = "
         "string(\"custom\"), strides = tensor<int32, [1]>([2]), weight = w, x = "
         "x)"},
        {"conv 2-D stride 2, bias",
         {1, 3, 9, 10},
         {4, 3, 3, 3},
         {1, 4, 4, 4},
         "conv(bias = b, strides = tensor<int32, [2]>([2, 2]), weight = w, x = x)",
         true},
        {"conv 2-D grouped",
         {1, 4, 6, 7},
         {6, 2, 3, 2},
         {1, 6, 6, 7},
         "conv(groups = int32(2), " + same + ", weight = w, x = x)"},
        {"depthwise 1-D kernel 9, bias",
         {1, 16, 30},
         {16, 1, 9},
         {1, 16, 30},
         "conv(bias = b, groups = int32(16), " + same + ", weight = w, x = x)",
         true},
        {"depthwise 2-D [1, C, 1, T]",
         {1, 8, 1, 25},
         {8, 1, 1, 9},
         {1, 8, 1, 25},
         "conv(groups = int32(8), " + same + ", weight = w, x = x)"},
        {"depthwise, two outputs per channel",
         {1, 4, 12},
         {8, 1, 3},
         {1, 8, 10},
         "conv(groups = int32(4), weight = w, x = x)"},
        {"pointwise, batch 2, bias",
         {2, 10, 7},
         {12, 10, 1},
         {2, 12, 7},
         "conv(bias = b, weight = w, x = x)",
         true},
        {"pointwise, several tiles", {1, 1024, 5}, {600, 1024, 1}, {1, 600, 5}, "conv(weight = w, x = x)"},
        {"conv 1-D, several tiles",
         {1, 512, 12},
         {120, 512, 5},
         {1, 120, 12},
         "conv(" + same + ", weight = w, x = x)"},
        {"matmul batched, broadcast batch", {2, 3, 5, 8}, {3, 8, 6}, {2, 3, 5, 6}, "matmul(x = x, y = w)"},
        {"matmul transpose_y, x broadcast",
         {4, 8},
         {2, 6, 8},
         {2, 4, 6},
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = x, y = w)"},
        {"matmul transpose_x",
         {3, 8, 5},
         {3, 8, 6},
         {3, 5, 6},
         "matmul(transpose_x = bool(true), x = x, y = w)"},
        {"matmul both transposed, y batch 1",
         {2, 8, 4},
         {1, 6, 8},
         {2, 4, 6},
         "matmul(transpose_x = bool(true), transpose_y = bool(true), x = x, y = w)"},
        {"matmul batched, several tiles of K",
         {2, 3, 1200},
         {2, 1200, 300},
         {2, 3, 300},
         "matmul(x = x, y = w)"},
        {"matmul transpose_y, several tiles of N",
         {3, 700},
         {2, 500, 700},
         {2, 3, 500},
         "matmul(transpose_y = bool(true), x = x, y = w)"},
        {"matmul vector x", {8}, {2, 8, 3}, {2, 3}, "matmul(x = x, y = w)"},
        {"matmul rank-2 y, transpose_x",
         {8, 3},
         {8, 5},
         {3, 5},
         "matmul(transpose_x = bool(true), x = x, y = w)"},
    };
}

std::string programText(const Variant& variant, const std::string& type, const std::string& weight,
                        const std::string& opset = "ios18") {
    // The weight statement goes first, so `w` is defined before the bias and the call that read
    // it.
    std::string text = "program(1.3)\n{\n    func main<" + opset + ">(tensor<" + type + ", " +
                       shapeText(variant.x) + "> x) {\n        " + weight + "\n";
    if (variant.bias) {
        std::vector<float> bias(static_cast<size_t>(variant.w[0]));
        // Bias values 0.0625 · (i mod 9 − 4), from −0.25 to 0.25, are exact in fp16, so fp32 and
        // fp16 programs hold the same bias.
        for (size_t i = 0; i < bias.size(); ++i)
            bias[i] = halfToFloat(floatToHalf(0.0625f * static_cast<float>(static_cast<int>(i % 9) - 4)));
        // The bias takes the activation type, so an fp16 program adds an fp16 bias.
        text += "        tensor<" + type + ", [" + std::to_string(variant.w[0]) +
                "]> b = const()[name = "
                "string(\"b\"), val = tensor<" +
                type + ", [" + std::to_string(variant.w[0]) + "]>(" + listText(bias, number) + ")];\n";
    }
    return text + "        tensor<" + type + ", " + shapeText(variant.y) + "> y = " + variant.call +
           "[name = string(\"y\")];\n    } -> (y);\n}\n";
}

/// One OpenBLAS thread while alive (the toolkit's setting), so that tiles have their
/// smallest size and the large shapes below take several.
class SingleBlasThread {
public:
    // The current thread count is saved and restored by the destructor; copying is deleted so that
    // only one object restores it.
    SingleBlasThread() : saved_(platform::dsp::blasThreadCount()) { platform::dsp::setBlasThreadCount(1); }
    ~SingleBlasThread() { platform::dsp::setBlasThreadCount(saved_); }
    SingleBlasThread(const SingleBlasThread&) = delete;
    SingleBlasThread& operator=(const SingleBlasThread&) = delete;

private:
    int saved_;
};

// Deterministic activations in [−1, 1]: (i · 37 mod 101 − 50) / 50, e.g. i = 1 gives −0.26.
std::vector<float> input(int64_t n) {
    std::vector<float> values(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 101 - 50) / 50.0f;
    return values;
}

TEST(CompactWeightKernelTest, CompactWeightsGiveTheResultsOfExpandedWeights) {
    // Kept alive for the whole test, so every program below runs with one BLAS thread.
    const SingleBlasThread blas;
    TemporaryDirectory folder;
    // Each form, variant and type gets its own pair of bundle folders, numbered by this counter.
    int bundle = 0;
    for (const Form& form : forms()) {
        for (const Variant& variant : variants()) {
            for (const std::string type : {"fp32", "fp16"}) {
                // fp16 activations change nothing in the tiling: the large shapes run once.
                if (type == "fp16" && variant.name.find("several tiles") != std::string::npos) continue;
                SCOPED_TRACE(form.name + " / " + variant.name + " / " + type);
                MlBundleWriter compact(folder / ("c" + std::to_string(bundle) + ".mlmodelc"));
                MlBundleWriter expanded(folder / ("e" + std::to_string(bundle++) + ".mlmodelc"));
                std::vector<float> values;
                // `define` runs first while building the compact program's text and fills
                // `values`, which the expanded bundle's fp32 blob then stores.
                compact.write(
                    programText(variant, type, form.define(compact, variant.w, values), form.opset));
                const uint64_t blob = expanded.addFloat32(values);
                expanded.write(programText(
                    variant, type,
                    "tensor<fp32, " + shapeText(variant.w) + "> w = const()[name = string(\"w\"), val = " +
                        MlBundleWriter::blobValue("tensor<fp32, " + shapeText(variant.w) + ">", blob) + "];",
                    form.opset));

                const std::vector<float> x = input(platform::ml::elementCount(variant.x));
                const std::vector<Tensor> inputs = {type == "fp32" ? f32(variant.x, x) : f16(variant.x, x)};
                // The compact program is loaded and run between these two readings; the counter
                // must not move, so no expansion into fp32 took place.
                const uint64_t expandedBefore = QuantizedWeight::expandedBytes();
                const auto compactResult = LoadedProgram::load(compact.root())->function("main").run(inputs);
                // Planned and run without an fp32 copy of the weight.
                EXPECT_EQ(QuantizedWeight::expandedBytes(), expandedBefore);
                const auto expandedResult =
                    LoadedProgram::load(expanded.root())->function("main").run(inputs);
                ASSERT_EQ(compactResult.at(0).shape(), variant.y);
                // Both programs declare y with the activation type, so the result types must
                // match; values are compared in fp32.
                ASSERT_EQ(compactResult[0].dataType(), expandedResult.at(0).dataType());
                // Same products, summed in another order where the inner dimension is tiled.
                expectValues(compactResult[0], expandedResult[0].toFloat32(), type == "fp32" ? 2e-5f : 2e-3f);
            }
        }
    }
}

TEST(CompactWeightKernelTest, DecompressedWeightsStayCompactUntilAnOperationAsksForThem) {
    // Returning the weight as it is expands it, once, to exactly the values of the form.
    TemporaryDirectory folder;
    // [6, 4, 3] is even in its first two sizes, so the blockwise forms get several blocks ([3, 2,
    // 1]).
    const Shape shape{6, 4, 3};
    int index = 0;
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        MlBundleWriter writer(folder / ("form" + std::to_string(index++) + ".mlmodelc"));
        std::vector<float> values;
        const std::string statement = form.define(writer, shape, values);
        // Cuts the declared type from the statement, e.g. "tensor<fp16, [6, 4, 3]>", to tell fp16
        // from fp32.
        const std::string type = statement.substr(0, statement.find('>') + 1);
        // The program returns `w` itself, so the weight must be given in full.
        writer.write("program(1.3)\n{\n    func main<" + form.opset + ">(tensor<fp32, [1]> x) {\n        " +
                     statement + "\n    } -> (w);\n}\n");
        // The counter is read before and after loading, not after the run, so the expansion is
        // counted once, at load.
        const uint64_t before = QuantizedWeight::expandedBytes();
        const auto program = LoadedProgram::load(writer.root());
        const bool half = type.find("fp16") != std::string::npos;
        // An fp16 constant is stored as it is; the decompressed forms are expanded on request.
        EXPECT_EQ(QuantizedWeight::expandedBytes() - before,
                  form.name == "fp16 constant" ? 0u : static_cast<uint64_t>(platform::ml::elementCount(shape)) * (half ? 2 : 4));
        const auto outputs = program->function("main").run(std::vector<Tensor>{f32({1}, {0})});
        // Tolerance 0: the returned weight must equal the form's expanded values exactly.
        expectValues(outputs.at(0), values, 0);
    }
}

TEST(CompactWeightKernelTest, ConvAgainstAStraightforwardSum) {
    // Grouped 1-D conv with an int8 per-channel weight, checked against the sum written out.
    const Shape xShape{1, 4, 7}, wShape{4, 2, 3};
    // The quantized values are written inline in the program text rather than as a blob.
    const auto q = integers(platform::ml::elementCount(wShape), -128, 127, 11);
    const std::vector<float> scale = {0.01f, 0.02f, 0.03f, 0.04f};
    std::string quantized = "[";
    for (size_t i = 0; i < q.size(); ++i)
        quantized += (i ? ", " : "") + std::to_string(q[i]);
    const std::string text = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4, 7]> x) {
        tensor<fp32, [4, 2, 3]> w = constexpr_affine_dequantize()[axis = int32(0), name = string("w"), quantized_data = tensor<int8, [4, 2, 3]>()" +
                             quantized + R"(]), scale = tensor<fp32, [4]>()" + listText(scale, number) +
                             R"(), zero_point = int8(1)];
        tensor<fp32, [1, 4, 4]> y = conv(dilations = tensor<int32, [1]>([2]), groups = int32(2), pad = tensor<int32, [2]>([1, 0]), pad_type = string("custom"), weight = w, x = x)[name = string("y")];
    } -> (y);
}
)";
    // Worked output length: 7 + 1 left pad + 0 right pad = 8, and a kernel of 3 with dilation 2
    // spans 5, so 8 − 5 + 1 = 4 positions.
    const std::vector<float> x = input(platform::ml::elementCount(xShape));
    const auto y = runMain(*programFromText(text), {{"x", f32(xShape, x)}}).at(0);
    std::vector<float> expected;
    // Four outputs over two groups: outputs 0 and 1 read channels 0 and 1, outputs 2 and 3 read
    // channels 2 and 3.
    for (int o = 0; o < 4; ++o)
        for (int p = 0; p < 4; ++p) {
            float sum = 0;
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 3; ++k) {
                    // Input position = output position − left pad + dilation · tap.
                    const int position = p - 1 + 2 * k, channel = (o / 2) * 2 + c;
                    // Positions in the padding contribute zero.
                    if (position < 0 || position >= 7) continue;
                    // Row-major index into the [4, 2, 3] weight, minus zero point 1, times the
                    // output's scale.
                    const float w = scale[static_cast<size_t>(o)] *
                                    static_cast<float>(q[static_cast<size_t>((o * 2 + c) * 3 + k)] - 1);
                    sum += w * x[static_cast<size_t>(channel * 7 + position)];
                }
            expected.push_back(sum);
        }
    expectValues(y, expected, 1e-5f);
}

// The weight [4, 2, 3] is, for conv, 4 outputs of 2 channels per group with kernel 3, and for
// matmul four [2, 3] matrices; each refusal must come at load and name its reason.
TEST(CompactWeightKernelTest, OperandsThatDoNotFitACompactWeightAreRefused) {
    // An int4 weight [4, 2, 3] (a stack of four [2, 3] matrices for matmul); flexible x sizes are
    // checked when they arrive.
    const std::string weight =
        "tensor<fp16, [4, 2, 3]> w = constexpr_blockwise_shift_scale(data = tensor<int4, [4, 2, 3]>([" +
        [] {
            std::string text;
            // i mod 16 − 8 keeps all 24 values in the int4 range [−8, 7]; the scales are powers of
            // two, exact in fp16.
            for (int i = 0; i < 24; ++i)
                text += (i ? ", " : "") + std::to_string(i % 16 - 8);
            return text;
        }() +
        "]), scale = tensor<fp16, [4, 1, 1]>([0x1p-4, 0x1p-3, 0x1p-2, 0x1p-1]))[name = string(\"w\")];";
    auto program = [&](const std::string& x, const std::string& y, const std::string& call) {
        return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, " + x + "> x) {\n        " + weight +
               "\n        tensor<fp32, " + y + "> y = " + call +
               "[name = string(\"y\")];\n    } -> (y);\n}\n";
    };
    struct Case {
        std::string x, y, call, reason;
    };
    const std::string matmul = "matmul(x = x, y = w)";
    // Worked refusals: 3 or 6 channels where the weight's 2 per group need 2 or 4; groups 3 does
    // not divide 4 outputs; a 2-D x for a 1-D weight; inner sizes 3 against 2; and a vector x that
    // cannot be transposed.
    for (const Case& c : std::vector<Case>{
             {"[1, 3, 8]", "[1, 4, 6]", "conv(weight = w, x = x)", "weight takes 2 channels per group"},
             {"[1, 6, 8]", "[1, 4, 6]", "conv(groups = int32(2), weight = w, x = x)", "takes 2 channels"},
             {"[1, 6, 8]", "[1, 4, 6]", "conv(groups = int32(3), weight = w, x = x)",
              "not divisible by groups"},
             {"[1, 2, 8, 8]", "[1, 4, 6, 6]", "conv(weight = w, x = x)", "rank of x"},
             {"[5, 3]", "[4, 5, 3]", matmul, "inner dimensions differ"},
             {"[5, 2]", "[4, 5, 2]", "matmul(transpose_y = bool(true), x = x, y = w)",
              "inner dimensions differ"},
             {"[3]", "[4, 3]", "matmul(transpose_x = bool(true), x = x, y = w)", "cannot be transposed"},
         }) {
        SCOPED_TRACE(c.call + " with x " + c.x);
        try {
            programFromText(program(c.x, c.y, c.call));
            ADD_FAILURE() << "loaded";
        } catch (const ProgramError& error) {
            // Any ProgramError is accepted; the message must contain the case's reason.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    // An input shorter than the kernel gives no output positions.
    const auto shortInput = programFromText(program("[1, 2, 2]", "[1, 4, 0]", "conv(weight = w, x = x)"));
    // Worked: length 2 with kernel 3 gives 2 − 3 + 1 = 0 positions, an empty but valid result.
    EXPECT_EQ(shortInput->function("main").run(std::vector<Tensor>{f32({1, 2, 2}, ramp(4))}).at(0).shape(),
              (Shape{1, 4, 0}));
    // A flexible input: the channels are checked when it arrives.
    const auto flexible = programFromText(program("[1, ?, 8]", "[1, 4, 6]", "conv(weight = w, x = x)"));
    // 3 channels against 2 fail on arrival; 2 channels give 8 − 3 + 1 = 6 positions.
    EXPECT_THROW(flexible->function("main").run(std::vector<Tensor>{f32({1, 3, 8}, ramp(24))}), ProgramError);
    EXPECT_EQ(flexible->function("main").run(std::vector<Tensor>{f32({1, 2, 8}, ramp(16))}).at(0).shape(),
              (Shape{1, 4, 6}));
}

// Four threads share one FunctionPlan, and each runs it twice on its own input; results must match
// a later single-threaded run.
TEST(CompactWeightKernelTest, OnePlanRunsOnSeveralThreadsAtOnce) {
    // Several tiles per call, so that the threads' tile buffers are in use at the same time.
    const SingleBlasThread blas;
    TemporaryDirectory folder;
    // The first form, int8 affine per tensor.
    const Form form = forms()[0];
    for (const Variant& variant : variants()) {
        if (variant.name != "pointwise, several tiles" &&
            variant.name != "matmul batched, several tiles of K")
            continue;
        SCOPED_TRACE(variant.name);
        MlBundleWriter writer(folder / (std::to_string(variant.x.size()) + ".mlmodelc"));
        std::vector<float> values;
        writer.write(programText(variant, "fp32", form.define(writer, variant.w, values)));
        const auto program = LoadedProgram::load(writer.root());
        const FunctionPlan& plan = program->function("main");
        std::vector<std::vector<Tensor>> inputs, results(4);
        for (int t = 0; t < 4; ++t) {
            std::vector<float> x = input(platform::ml::elementCount(variant.x));
            // Scaling each thread's input by t + 1 makes the results differ, so a result mixed
            // between threads would not match.
            for (float& value : x)
                value *= static_cast<float>(t + 1);
            inputs.push_back({f32(variant.x, x)});
        }
        {
            std::vector<std::jthread> threads;
            for (size_t t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    // Each thread writes only its own results[t]; the std::jthread destructors at
                    // the end of this block join the threads before the results are read.
                    for (int repeat = 0; repeat < 2; ++repeat)
                        results[t] = plan.run(inputs[t]);
                });
        }
        // The reference run happens after all threads have finished, on the same plan.
        for (size_t t = 0; t < 4; ++t)
            expectValues(results[t].at(0), plan.run(inputs[t]).at(0).toFloat32(), 1e-6f);
    }
}

}  // namespace
}  // namespace platform::ml::program
