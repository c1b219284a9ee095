/*
 * Checks that compact quantized weights give the same linear and matmul results as a second bundle
 * holding the already expanded fp32 weights. The compact weights are per-row affine int8 with fp32
 * scales and zero points, and blockwise int8 with fp16 scales and offsets. The expansion is
 * computed here, both bundles are written with MlBundleWriter, and both are loaded through
 * LoadedProgram and run on the same inputs. A second test runs an fp16 program from text, with a
 * constant weight and an int4 blockwise weight, against sums computed in the test.
 */
#include <gtest/gtest.h>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

// The 1024 columns split into 16 blocks of 64 columns each, and the blockwise scales and offsets
// have one entry per row and block.
constexpr int64_t kRows = 1100, kColumns = 1024,
                  kBlocks = 16;  // weight [1100, 1024]: several tiles either way

// A linear congruential generator with the fixed seed 7; taking the top 8 bits of each state as
// int8 covers the whole int8 range and gives the same data on every run.
std::vector<int8_t> quantizedData() {
    std::vector<int8_t> values(static_cast<size_t>(kRows * kColumns));
    uint32_t state = 7;
    for (auto& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<int8_t>(state >> 24);
    }
    return values;
}

/// The program of both paths: `wa` (per-row affine int8, fp32) and `wb` (blockwise int8 with
/// offset, fp16) feed linear and matmul; `reference` binds them to fp32 constants of the
/// expanded values instead, which the fp32 kernels use.
std::string programText(const std::string& wa, const std::string& wb) {
    // Both bundles share this text and differ only in how wa and wb are defined. y1, y2 and y4 use
    // the weight transposed ([3, 1024] times [1024, 1100]), while y3 and y5 use it as it is ([3,
    // 1100] times [1100, 1024]). wa itself is also returned, so its expansion can be compared.
    return R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [3, 1024]> x, tensor<fp32, [3, 1100]> xt) {
        )" +
           wa + R"(
        )" +
           wb + R"(
        tensor<fp32, [1100]> bias = const()[name = string("bias"), val = tensor<fp32, [1100]>()" +
           [] {
               // Bias i is 0.01 * (i % 17) - 0.05, so i = 0 gives -0.05 and i = 16 gives 0.11.
               // std::to_string prints six decimals, and the spot check below recomputes the same
               // formula.
               std::string text = "[";
               for (int i = 0; i < kRows; ++i)
                   text += (i ? ", " : "") + std::to_string(0.01 * (i % 17) - 0.05);
               return text + "]";
           }() +
           R"()];
        tensor<fp32, [3, 1100]> y1 = linear(bias = bias, weight = wa, x = x)[name = string("y1")];
        tensor<fp32, [3, 1100]> y2 = matmul(transpose_y = bool(true), x = x, y = wa)[name = string("y2")];
        tensor<fp32, [3, 1024]> y3 = matmul(x = xt, y = wa)[name = string("y3")];
        tensor<fp32, [3, 1100]> y4 = linear(weight = wb, x = x)[name = string("y4")];
        tensor<fp32, [3, 1024]> y5 = matmul(transpose_x = bool(false), x = xt, y = wb)[name = string("y5")];
    } -> (y1, y2, y3, y4, y5, wa);
}
)";
}

TEST(QuantizedLinearKernelTest, CompactWeightsGiveTheResultsOfExpandedWeights) {
    const std::vector<int8_t> q = quantizedData();
    std::vector<float> rowScale(kRows), blockScale(kRows * kBlocks);
    std::vector<int8_t> zeroPoint(kRows), blockOffset(kRows * kBlocks);
    for (int64_t r = 0; r < kRows; ++r) {
        // Row scales cycle through 0.001 to 0.007, and zero points cycle through -2 to 2.
        rowScale[r] = 0.001f * static_cast<float>(1 + r % 7);
        zeroPoint[r] = static_cast<int8_t>(r % 5 - 2);
        for (int64_t b = 0; b < kBlocks; ++b) {
            // The scale goes through fp16 and back, so the float used in the reference expansion
            // equals the fp16 value stored in the bundle.
            blockScale[r * kBlocks + b] =
                halfToFloat(floatToHalf(0.002f * static_cast<float>(1 + (r + b) % 5)));
            blockOffset[r * kBlocks + b] = static_cast<int8_t>((r * 3 + b) % 9 - 4);
        }
    }
    std::vector<float> expandedA(q.size()), expandedB(q.size());
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c) {
            const auto i = static_cast<size_t>(r * kColumns + c);
            // Affine expansion per row is scale * (q - zero point); for row 0 (scale 0.001, zero
            // point -2), q = 10 gives 0.012.
            expandedA[i] = rowScale[r] * (static_cast<float>(q[i]) - static_cast<float>(zeroPoint[r]));
            // The block is the column divided by 64; for example, column 130 falls in block 2 of
            // its row.
            const auto block = static_cast<size_t>(r * kBlocks + c / (kColumns / kBlocks));
            // The product is rounded to fp16 because wb is declared fp16, so the compact path's
            // expanded weight is half precision.
            expandedB[i] = halfToFloat(floatToHalf(
                blockScale[block] * (static_cast<float>(q[i]) - static_cast<float>(blockOffset[block]))));
        }

    TemporaryDirectory folder;
    MlBundleWriter compact(folder / "compact.mlmodelc");
    // The single int8 blob serves both as wa's quantized_data and as wb's data. Each add call
    // returns the blob offset that blobValue refers to.
    const uint64_t data = compact.addInt8(q);
    const uint64_t scales = compact.addFloat32(rowScale);
    const uint64_t zeros = compact.addInt8(zeroPoint);
    const uint64_t offsets = compact.addInt8(blockOffset);
    const uint64_t blockScales = compact.addFloat16(blockScale);
    compact.write(
        programText("tensor<fp32, [1100, 1024]> wa = constexpr_affine_dequantize()[axis = int32(0), name = "
                    "string(\"wa\"), "
                    "quantized_data = " +
                        MlBundleWriter::blobValue("tensor<int8, [1100, 1024]>", data) +
                        ", scale = " + MlBundleWriter::blobValue("tensor<fp32, [1100]>", scales) +
                        ", zero_point = " + MlBundleWriter::blobValue("tensor<int8, [1100]>", zeros) + "];",
                    "tensor<fp16, [1100, 1024]> wb = constexpr_blockwise_shift_scale(data = " +
                        MlBundleWriter::blobValue("tensor<int8, [1100, 1024]>", data) +
                        ", offset = " + MlBundleWriter::blobValue("tensor<int8, [1100, 16]>", offsets) +
                        ", scale = " + MlBundleWriter::blobValue("tensor<fp16, [1100, 16]>", blockScales) +
                        ")[name = string(\"wb\")];"));

    // The reference bundle holds the expanded values as plain fp32 constants, which the fp32
    // kernels use directly.
    MlBundleWriter reference(folder / "reference.mlmodelc");
    const uint64_t a = reference.addFloat32(expandedA);
    const uint64_t b = reference.addFloat32(expandedB);
    reference.write(programText("tensor<fp32, [1100, 1024]> wa = const()[name = string(\"wa\"), val = " +
                                    MlBundleWriter::blobValue("tensor<fp32, [1100, 1024]>", a) + "];",
                                "tensor<fp32, [1100, 1024]> wb = const()[name = string(\"wb\"), val = " +
                                    MlBundleWriter::blobValue("tensor<fp32, [1100, 1024]>", b) + "];"));

    const std::vector<Tensor> inputs = {f32({3, kColumns}, ramp(3 * kColumns, 0.05f)),
                                        f32({3, kRows}, ramp(3 * kRows, 0.3f))};
    const auto compactOutputs = LoadedProgram::load(compact.root())->function("main").run(inputs);
    const auto referenceOutputs = LoadedProgram::load(reference.root())->function("main").run(inputs);
    // Six outputs: y1 to y5, then wa.
    ASSERT_EQ(compactOutputs.size(), 6u);
    for (size_t i = 0; i < compactOutputs.size(); ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        ASSERT_EQ(compactOutputs[i].shape(), referenceOutputs[i].shape());
        // Sums of 1100 or 1024 terms in another order (K is split into tiles for y3 and y5).
        expectValues(compactOutputs[i], referenceOutputs[i].toFloat32(), 1e-4f);
    }
    // The weight returned as it is comes out expanded, exactly.
    expectValues(compactOutputs[5], expandedA, 0);

    // Spot check against a straightforward sum.
    const auto x = inputs[0].toFloat32();
    // Spot-checks the last batch row of y1 at output columns 0, 511, 512 and 1099, summing in
    // double. The tolerance is relative, with a floor of 1e-4 for small sums.
    const auto y1 = compactOutputs[0].toFloat32();
    for (int64_t o : {0, 511, 512, 1099}) {
        double sum = 0.01 * (o % 17) - 0.05;
        for (int64_t k = 0; k < kColumns; ++k)
            sum += static_cast<double>(x[static_cast<size_t>(2 * kColumns + k)]) *
                   expandedA[static_cast<size_t>(o * kColumns + k)];
        // Row 2 of a [3, 1100] output starts at 2 * kRows.
        EXPECT_NEAR(y1[static_cast<size_t>(2 * kRows + o)], sum, 1e-4 * std::max(1.0, std::fabs(sum)));
    }
}

TEST(QuantizedLinearKernelTest, CompactWeightsInFp16Programs) {
    // fp16 x with an fp16 constant weight and with an int4 blockwise weight (iOS18).
    const std::vector<float> w = roundedToHalf(ramp(6 * 8, 0.125f));  // [6, 8]
    // The int4 values cycle through the full range -8 to 7, and element i takes q[i % 16].
    const std::vector<int> q = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
    std::string quantized = "[";
    for (int i = 0; i < 6 * 8; ++i)
        quantized += (i ? ", " : "") + std::to_string(q[static_cast<size_t>(i) % q.size()]);
    quantized += "]";
    std::string weight = "[";
    for (size_t i = 0; i < w.size(); ++i)
        weight += (i ? ", " : "") + std::to_string(w[i]);
    weight += "]";
    const std::vector<float> x = roundedToHalf(ramp(2 * 8, 0.5f));
    const std::string text =
        R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [2, 8]> x) {
        tensor<fp16, [6, 8]> w = const()[name = string("w"), val = tensor<fp16, [6, 8]>()" +
        weight + R"()];
        tensor<fp16, [6, 8]> v = constexpr_blockwise_shift_scale(data = tensor<int4, [6, 8]>()" +
        quantized +
        R"(), scale = tensor<fp16, [3, 2]>([0.5, 0.25, 1, 2, 0.125, 4]))[name = string("v")];
        tensor<fp16, [2, 6]> a = linear(weight = w, x = x)[name = string("a")];
        tensor<fp16, [2, 6]> b = linear(weight = v, x = x)[name = string("b")];
    } -> (a, b);
}
)";
    // The scale is [3, 2] over a [6, 8] weight, so each scale covers 2 rows by 4 columns. For
    // example, o = 3 and i = 5 give index 1 * 2 + 1 = 3, which is scale 2.
    const std::vector<float> scale = {0.5f, 0.25f, 1, 2, 0.125f, 4};
    std::vector<float> a, b;
    for (size_t r = 0; r < 2; ++r)
        for (size_t o = 0; o < 6; ++o) {
            // Sums are accumulated in float and rounded to half for comparison, leaving 2e-3 for
            // the kernel's fp16 arithmetic.
            float sa = 0, sb = 0;
            for (size_t i = 0; i < 8; ++i) {
                const float dq = scale[(o / 2) * 2 + i / 4] * static_cast<float>(q[(o * 8 + i) % q.size()]);
                sa += x[r * 8 + i] * w[o * 8 + i];
                sb += x[r * 8 + i] * dq;
            }
            a.push_back(sa);
            b.push_back(sb);
        }
    const auto outputs = runMain(*programFromText(text), {{"x", f16({2, 8}, x)}});
    expectValues(outputs[0], roundedToHalf(a), 2e-3f);
    expectValues(outputs[1], roundedToHalf(b), 2e-3f);
}

}  // namespace
}  // namespace platform::ml::program
