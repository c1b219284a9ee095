/*
 * Checks the kernels for reverse, sliding windows, reverse_sequence, the space/depth and
 * space/batch rearrangements, one_hot, argsort, non_zero, l2_norm and local_response_norm. Each
 * test builds inputs with the shared helpers and runs one operation through runOperation with an
 * opset and a declared result type. It compares the flat output with hand-worked numbers or with a
 * reference loop written beside it. Invalid calls are expected to throw ProgramError.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Each case fills x with arange over its element count, so every element holds its own flat index
// and the expected lists read as source positions. On [2, 3], reversing axis -2 (axis 0) swaps the
// rows to 3 4 5 0 1 2, and with no axes every axis is reversed. Windows of size 2 and stride 2
// over a length-5 axis start at 0 and 2 only, since a third would need index 5, which gives [1, 2,
// 2].
TEST(MiscKernelTest, ReverseSlidingWindowsAndReverseSequence) {
    struct Case {
        Shape shape;
        const char* call;
        const char* resultType;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {{2, 3},
         "reverse(axes = tensor<int32, [1]>([1]), x = x)",
         "tensor<int32, [2, 3]>",
         {2, 1, 0, 5, 4, 3}},
        {{2, 3},
         "reverse(axes = tensor<int32, [1]>([-2]), x = x)",
         "tensor<int32, [2, 3]>",
         {3, 4, 5, 0, 1, 2}},
        {{2, 3}, "reverse(x = x)", "tensor<int32, [2, 3]>", {5, 4, 3, 2, 1, 0}},
        {{0, 3}, "reverse(x = x)", "tensor<int32, [0, 3]>", {}},
        {{1, 5},
         "sliding_windows(axis = int32(1), size = int32(2), stride = int32(2), x = x)",
         "tensor<int32, [1, 2, 2]>",
         {0, 1, 2, 3}},
        {{5},
         "sliding_windows(axis = int32(0), size = int32(3), x = x)",
         "tensor<int32, [3, 3]>",
         {0, 1, 2, 1, 2, 3, 2, 3, 4}},
        {{3, 2},
         "sliding_windows(axis = int32(-2), size = int32(2), x = x)",
         "tensor<int32, [2, 2, 2]>",
         {0, 1, 2, 3, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto count = static_cast<int32_t>(*elementCount(c.shape));
        expectIntegers(runOperation("ios15", {{"x", i32(c.shape, arange(count))}}, c.resultType, c.call),
                       c.expected);
    }
    // x[s, b] = 2s + b; batch 0 reverses its first 3 steps, batch 1 only its first.
    expectIntegers(
        runOperation("ios15", {{"x", i32({4, 2}, arange(8))}, {"l", i32({2}, {3, 1})}},
                     "tensor<int32, [4, 2]>",
                     "reverse_sequence(batch_axis = int32(1), lengths = l, seq_axis = int32(0), x = x)"),
        {4, 1, 2, 3, 0, 5, 6, 7});
    // A window of 4 cannot fit an axis of length 3, so sliding_windows must throw; the declared
    // result leaves that dimension unknown.
    EXPECT_THROW(runOperation("ios15", {{"x", i32({1, 3}, arange(3))}}, "tensor<int32, [1, ?, 4]>",
                              "sliding_windows(axis = int32(1), size = int32(4), x = x)"),
                 ProgramError);
    // lengths has three entries while the batch axis has size 2, a mismatch the kernel must
    // reject.
    EXPECT_THROW(
        runOperation("ios15", {{"x", i32({4, 2}, arange(8))}, {"l", i32({3}, {1, 1, 1})}},
                     "tensor<int32, [4, 2]>",
                     "reverse_sequence(batch_axis = int32(1), lengths = l, seq_axis = int32(0), x = x)"),
        ProgramError);
}

TEST(MiscKernelTest, BlockRearrangementsMatchTheirFormulas) {
    const int64_t n = 2, b = 2;
    // depth_to_space and pixel_shuffle: x [N, C·b², H, W] → [N, C, H·b, W·b].
    {
        // With c = 3 and b = 2 the input has 12 channels, so x is [2, 12, 2, 3] and the result [2,
        // 3, 4, 6], as declared below.
        const int64_t c = 3, h = 2, w = 3, cIn = c * b * b;
        const auto values = arange(static_cast<int32_t>(n * cIn * h * w));
        std::vector<int64_t> depth, shuffle;
        // The loops run over output positions in row-major order, so push_back lays both expected
        // vectors out flat. Here i and j are the position inside a b × b block, and y / b, x / b
        // is the input pixel.
        for (int64_t in = 0; in < n; ++in)
            for (int64_t ic = 0; ic < c; ++ic)
                for (int64_t y = 0; y < h * b; ++y)
                    for (int64_t x = 0; x < w * b; ++x) {
                        const int64_t i = y % b, j = x % b;
                        auto at = [&](int64_t channel) {
                            return values[static_cast<size_t>(((in * cIn + channel) * h + y / b) * w +
                                                              x / b)];
                        };
                        // The two ops differ only in which input channel feeds a block position:
                        // depth_to_space puts the block offset outermost and pixel_shuffle puts
                        // the output channel outermost. For ic = 1, i = 0, j = 1 that is channel
                        // (0·2 + 1)·3 + 1 = 4 for depth_to_space and 1·4 + 0 + 1 = 5 for
                        // pixel_shuffle.
                        depth.push_back(at((i * b + j) * c + ic));
                        shuffle.push_back(at(ic * b * b + i * b + j));
                    }
        const std::vector<NamedInput> input = {{"x", i32({n, cIn, h, w}, values)}};
        expectIntegers(runOperation("ios15", input, "tensor<int32, [2, 3, 4, 6]>",
                                    "depth_to_space(block_size = int32(2), x = x)"),
                       depth);
        expectIntegers(runOperation("ios15", input, "tensor<int32, [2, 3, 4, 6]>",
                                    "pixel_shuffle(upscale_factor = int32(2), x = x)"),
                       shuffle);
    }
    // space_to_depth and pixel_unshuffle: x [N, C, H·b, W·b] → [N, C·b², H, W].
    {
        // Here x is [2, 3, 4, 2], so oh = 2, ow = 1 and oc = 12. The reference walks input
        // positions and scatters each value to its output slot, which is why the expected vectors
        // are sized up front instead of appended.
        const int64_t c = 3, h = 4, w = 2;
        const auto values = arange(static_cast<int32_t>(n * c * h * w));
        std::vector<int64_t> depth(static_cast<size_t>(n * c * h * w)), unshuffle(depth.size());
        const int64_t oh = h / b, ow = w / b, oc = c * b * b;
        for (int64_t in = 0; in < n; ++in)
            for (int64_t ic = 0; ic < c; ++ic)
                for (int64_t y = 0; y < h; ++y)
                    for (int64_t x = 0; x < w; ++x) {
                        const int64_t i = y % b, j = x % b;
                        const int32_t v = values[static_cast<size_t>(((in * c + ic) * h + y) * w + x)];
                        auto at = [&](int64_t channel) {
                            return static_cast<size_t>(((in * oc + channel) * oh + y / b) * ow + x / b);
                        };
                        // These are the same two channel formulas as above, applied in the other
                        // direction, so space_to_depth and pixel_unshuffle again differ only in
                        // channel order.
                        depth[at((i * b + j) * c + ic)] = v;
                        unshuffle[at(ic * b * b + i * b + j)] = v;
                    }
        const std::vector<NamedInput> input = {{"x", i32({n, c, h, w}, values)}};
        expectIntegers(runOperation("ios15", input, "tensor<int32, [2, 12, 2, 1]>",
                                    "space_to_depth(block_size = int32(2), x = x)"),
                       depth);
        // pixel_unshuffle runs under ios16 with a uint32 factor; the identical call under ios15
        // below must throw.
        expectIntegers(runOperation("ios16", input, "tensor<int32, [2, 12, 2, 1]>",
                                    "pixel_unshuffle(downscale_factor = uint32(2), x = x)"),
                       unshuffle);
        EXPECT_THROW(runOperation("ios15", input, "tensor<int32, [2, 12, 2, 1]>",
                                  "pixel_unshuffle(downscale_factor = uint32(2), x = x)"),
                     ProgramError);
        // A block size of 3 divides neither height 4 nor width 2, so space_to_depth must throw.
        EXPECT_THROW(runOperation("ios15", input, "tensor<int32, [2, 27, 1, 0]>",
                                  "space_to_depth(block_size = int32(3), x = x)"),
                     ProgramError);
    }
}

TEST(MiscKernelTest, SpaceToBatchAndBack) {
    const std::vector<NamedInput> x = {{"x", i32({1, 1, 2, 4}, arange(8))}};
    // Without padding, output batch i·2 + j takes rows i, i + 2, … and columns j, j + 2, …. So
    // batch 0 gets 0 and 2 from row 0, and batch 2 gets 4 and 6 from row 1.
    expectIntegers(
        runOperation("ios15", x, "tensor<int32, [4, 1, 1, 2]>",
                     "space_to_batch(block_shape = tensor<int32, [2]>([2, 2]), paddings = tensor<int32, [2, "
                     "2]>([[0, 0], [0, 0]]), x = x)"),
        {0, 2, 1, 3, 4, 6, 5, 7});
    // One padding row above and below: blocks of rows (pad, row 1) and (row 0, pad).
    const Tensor padded = runOperation("ios15", x, "tensor<int32, [4, 1, 2, 2]>",
                                       "space_to_batch(block_shape = tensor<int32, [2]>([2, 2]), paddings = "
                                       "tensor<int32, [2, 2]>([[1, 1], [0, 0]]), x = x)");
    expectIntegers(padded, {0, 0, 4, 6, 0, 0, 5, 7, 0, 2, 0, 0, 1, 3, 0, 0});
    // batch_to_space with the same block shape, and crops equal to the paddings, undoes the padded
    // space_to_batch and recovers 0 … 7.
    expectIntegers(
        runOperation("ios15", {{"x", padded}}, "tensor<int32, [1, 1, 2, 4]>",
                     "batch_to_space(block_shape = tensor<int32, [2]>([2, 2]), crops = tensor<int32, [2, "
                     "2]>([[1, 1], [0, 0]]), x = x)"),
        {0, 1, 2, 3, 4, 5, 6, 7});
    // Block height 3 does not divide the height 2, so this must throw even with the result
    // dimensions left unknown.
    EXPECT_THROW(
        runOperation("ios15", x, "tensor<int32, [?, 1, ?, ?]>",
                     "space_to_batch(block_shape = tensor<int32, [2]>([3, 2]), paddings = tensor<int32, [2, "
                     "2]>([[0, 0], [0, 0]]), x = x)"),
        ProgramError);
}

TEST(MiscKernelTest, OneHotArgsortAndNonZero) {
    const std::vector<NamedInput> indices = {{"i", i32({3}, {2, 0, 5})}};
    // Index 5 lies outside a vector of size 4, so its row holds only off values; the defaults are
    // 1 for on and 0 for off, along the last axis.
    expectValues(runOperation("ios15", indices, "tensor<fp32, [3, 4]>",
                              "one_hot(indices = i, one_hot_vector_size = int32(4))"),
                 {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    // With axis 0 the one-hot dimension comes first, so element [k][n] is on when indices[n]
    // equals k. Row 0 marks n = 1, row 2 marks n = 0, and rows 1 and 3 stay off.
    expectValues(
        runOperation("ios15", indices, "tensor<fp16, [4, 3]>",
                     "one_hot(axis = int32(0), indices = i, off_value = fp16(-1), on_value = fp16(0.5), "
                     "one_hot_vector_size = int32(4))"),
        {-1, 0.5f, -1, -1, -1, -1, 0.5f, -1, -1, -1, -1, -1});
    // The size known only at run time.
    expectIntegers(
        runOperation(
            "ios15", {indices[0], {"n", i32({}, {3})}}, "tensor<int32, [3, ?]>",
            "one_hot(indices = i, off_value = int32(0), on_value = int32(7), one_hot_vector_size = n)"),
        {0, 0, 7, 7, 0, 0, 0, 0, 0});

    const Tensor x = f32({2, 3}, {3, 1, 2, 1, 1, 0});
    // argsort defaults to descending along the last axis, and equal values keep their index order,
    // so the row 1, 1, 0 gives 0, 1, 2.
    expectIntegers(runOperation("ios15", {{"x", x}}, "tensor<int32, [2, 3]>", "argsort(x = x)"),
                   {0, 2, 1, 0, 1, 2});
    // In ascending order, row 0 (3, 1, 2) gives 1, 2, 0 and row 1 (1, 1, 0) gives 2, 0, 1, with
    // the tied entries again in index order.
    expectIntegers(
        runOperation("ios15", {{"x", x}}, "tensor<int32, [2, 3]>", "argsort(ascending = bool(true), x = x)"),
        {1, 2, 0, 2, 0, 1});
    expectIntegers(runOperation("ios15", {{"x", f16({2, 3}, {3, 1, 2, 1, 1, 0})}}, "tensor<int32, [2, 3]>",
                                "argsort(ascending = bool(true), axis = int32(0), x = x)"),
                   {1, 0, 1, 0, 1, 0});
    // In ascending order NaN is placed after the numbers, so its index 0 comes last.
    expectIntegers(runOperation("ios15", {{"x", f32({3}, {NAN, 1, 2})}}, "tensor<int32, [3]>",
                                "argsort(ascending = bool(true), x = x)"),
                   {1, 2, 0});

    // non_zero returns one row of coordinates per non-zero element in row-major order, so its
    // first dimension is known only after running. Here those rows are (0, 1), (1, 0) and (1, 2).
    const Tensor nonZero = runOperation("ios15", {{"x", f32({2, 3}, {0, 1, 0, 2, 0, -3})}},
                                        "tensor<int32, [?, 2]>", "non_zero(x = x)");
    EXPECT_EQ(nonZero.shape(), (Shape{3, 2}));
    expectIntegers(nonZero, {0, 1, 1, 0, 1, 2});
    const Tensor none =
        runOperation("ios15", {{"x", i32({4}, {0, 0, 0, 0})}}, "tensor<int32, [?, 1]>", "non_zero(x = x)");
    // With no non-zero elements the result keeps rank 2, with a zero-length first dimension.
    EXPECT_EQ(none.shape(), (Shape{0, 1}));
}

TEST(MiscKernelTest, L2AndLocalResponseNorms) {
    for (const std::string dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        auto values = ramp(2 * 3 * 2 * 2, 0.5f);
        // fp16 inputs are rounded first, so the float references use the same values the kernel
        // receives.
        if (dtype == "fp16") values = roundedToHalf(values);
        const Tensor x = dtype == "fp16" ? f16({2, 3, 2, 2}, values) : f32({2, 3, 2, 2}, values);
        const std::string type = "tensor<" + dtype + ", [2, 3, 2, 2]>";
        // l2_norm: the last three dimensions together, per batch element.
        std::vector<float> l2;
        // All 12 values of a batch element share one sum of squares, with 1e-6 added under the
        // square root.
        for (int b = 0; b < 2; ++b) {
            float sum = 0;
            for (int i = 0; i < 12; ++i)
                sum += values[static_cast<size_t>(b * 12 + i)] * values[static_cast<size_t>(b * 12 + i)];
            for (int i = 0; i < 12; ++i)
                l2.push_back(values[static_cast<size_t>(b * 12 + i)] / std::sqrt(sum + 1e-6f));
        }
        // fp16 results keep only about three decimal digits, hence the looser tolerance.
        const float tolerance = dtype == "fp16" ? 2e-3f : 1e-5f;
        expectValues(runOperation("ios15", {{"x", x}}, type, "l2_norm(x = x)"), l2, tolerance);
        // local_response_norm over channels (axis −3), window c−1 … c+1 for size 3, c−1 … c for size 2.
        for (int size : {2, 3}) {
            std::vector<float> lrn;
            const float alpha = 0.5f, beta = 0.75f, k = 2.0f;
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < 4; ++i) {
                        float sum = 0;
                        // The window is clipped to channels 0 … 2, so for size 3 and c = 0 it
                        // covers channels 0 and 1 only. The divisor alpha / size still uses the
                        // full size.
                        for (int j = std::max(0, c - size / 2); j <= std::min(2, c + (size - 1) / 2); ++j) {
                            const float v = values[static_cast<size_t>((b * 3 + j) * 4 + i)];
                            sum += v * v;
                        }
                        // Each value is divided by (k + alpha / size · sum) raised to beta, with
                        // the same constants as the call below.
                        lrn.push_back(values[static_cast<size_t>((b * 3 + c) * 4 + i)] /
                                      std::pow(k + alpha / static_cast<float>(size) * sum, beta));
                    }
            expectValues(
                runOperation(
                    "ios15", {{"x", x}}, type,
                    "local_response_norm(alpha = fp32(0.5), beta = fp32(0.75), k = fp32(2), size = int32(" +
                        std::to_string(size) + "), x = x)"),
                lrn, tolerance);
        }
    }
    // A rank-2 input is expected to throw, since it lacks the three trailing dimensions l2_norm
    // reduces over.
    EXPECT_THROW(
        runOperation("ios15", {{"x", f32({2, 2}, {1, 2, 3, 4})}}, "tensor<fp32, [2, 2]>", "l2_norm(x = x)"),
        ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
