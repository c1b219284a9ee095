/*
 * Checks the resize and upsample kernels by running single operations and comparing output shapes
 * and values. A table of width-only cases on the row [0, 10, 20] covers nearest-neighbour and
 * bilinear sampling under each corner mode and opset, each run in fp32 and fp16. Further tests
 * check two-dimensional sampling, int32 data with sizes given at run time, and parameter sets that
 * must be rejected with ProgramError.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Expected values follow from the source position of each output column, clamped to [0, 2]: scale
// 1.5 gives width 4 sampling floor(i / 1.5) = 0, 0, 1, 2; half-pixel upsampling by 2 samples (i +
// 0.5) / 2 - 0.5, so i = 1 reads 0.25 and gives 2.5.
TEST(ResizeKernelTest, WidthSamplingGrids) {
    // x = [0, 10, 20] along the width; each case resizes only the width.
    struct Case {
        const char* opset;
        const char* call;
        // The expected output shape, also used to declare the result type.
        Shape out;
        std::vector<float> expected;
    };
    // For width 3 to 5: STRICT_ALIGN_CORNERS steps 0.5 from 0; the default steps 0.6 from 0, so
    // 2.4 clamps to 20; OFFSET_CORNERS steps 0.4 from 0.2, giving 2, 6, 10; UNALIGN_CORNERS
    // samples (i + 0.5) * 0.6 - 0.5, so -0.2 clamps to 0. In the ios17 resize shape a 0 keeps that
    // dimension's size.
    const std::vector<Case> cases = {
        {"ios15",
         "upsample_nearest_neighbor(scale_factor_width = int32(2), x = x)",
         {1, 1, 1, 6},
         {0, 0, 10, 10, 20, 20}},
        {"ios15",
         "upsample_nearest_neighbor(scale_factor_width = fp32(1.5), x = x)",
         {1, 1, 1, 4},
         {0, 0, 10, 20}},
        {"ios15",
         "resize_nearest_neighbor(target_size_height = int32(1), target_size_width = int32(2), x = x)",
         {1, 1, 1, 2},
         {0, 10}},
        // align_corners defaults to true.
        {"ios15",
         "upsample_bilinear(scale_factor_width = int32(2), x = x)",
         {1, 1, 1, 6},
         {0, 4, 8, 12, 16, 20}},
        {"ios15",
         "upsample_bilinear(align_corners = bool(false), scale_factor_width = int32(2), x = x)",
         {1, 1, 1, 6},
         {0, 2.5f, 7.5f, 12.5f, 17.5f, 20}},
        {"ios16",
         "upsample_bilinear(align_corners = bool(false), half_pixel_centers = bool(false), "
         "scale_factor_width = "
         "int32(2), x = x)",
         {1, 1, 1, 6},
         {0, 5, 10, 15, 20, 20}},
        {"ios15",
         "resize_bilinear(sampling_mode = string(\"STRICT_ALIGN_CORNERS\"), target_size_width = int32(5), x "
         "= x)",
         {1, 1, 1, 5},
         {0, 5, 10, 15, 20}},
        {"ios15", "resize_bilinear(target_size_width = int32(5), x = x)", {1, 1, 1, 5}, {0, 6, 12, 18, 20}},
        {"ios15",
         "resize_bilinear(sampling_mode = string(\"OFFSET_CORNERS\"), target_size_width = int32(5), x = x)",
         {1, 1, 1, 5},
         {2, 6, 10, 14, 18}},
        {"ios15",
         "resize_bilinear(sampling_mode = string(\"UNALIGN_CORNERS\"), target_size_width = int32(5), x = x)",
         {1, 1, 1, 5},
         {0, 4, 10, 16, 20}},
        {"ios15",
         "resize_bilinear(sampling_mode = string(\"ALIGN_CORNERS\"), target_size_width = int32(1), x = x)",
         {1, 1, 1, 1},
         {10}},
        {"ios17",
         "resize(resized_dims = uint32(1), sampling_mode = string(\"STRICT_ALIGN_CORNERS\"), shape = "
         "tensor<int32, [1]>([5]), x = x)",
         {1, 1, 1, 5},
         {0, 5, 10, 15, 20}},
        {"ios17",
         "resize(interpolation_mode = string(\"NEAREST_NEIGHBOR\"), resized_dims = uint32(2), shape = "
         "tensor<int32, [2]>([0, 6]), x = x)",
         {1, 1, 1, 6},
         {0, 0, 10, 10, 20, 20}},
    };
    // Every case runs in both precisions; fp16 gets the looser tolerance of 1e-3.
    for (const std::string dtype : {"fp32", "fp16"})
        for (const auto& c : cases) {
            SCOPED_TRACE(dtype + " " + c.opset + " " + c.call);
            const Tensor x =
                dtype == "fp16" ? f16({1, 1, 1, 3}, {0, 10, 20}) : f32({1, 1, 1, 3}, {0, 10, 20});
            const Tensor out =
                runOperation(c.opset, {{"x", x}}, toString(Type::tensor(x.dataType(), c.out)), c.call);
            EXPECT_EQ(out.shape(), c.out);
            expectValues(out, c.expected, dtype == "fp16" ? 1e-3f : 1e-5f);
        }
}

TEST(ResizeKernelTest, BilinearInTwoDimensionsIsSeparable) {
    // 2x2 → 3x3 with aligned corners: the centre is the mean of the four corners.
    expectValues(
        runOperation("ios15", {{"x", f32({1, 2, 2}, {0, 4, 8, 12})}}, "tensor<fp32, [1, 3, 3]>",
                     "resize_bilinear(sampling_mode = string(\"STRICT_ALIGN_CORNERS\"), target_size_height = "
                     "int32(3), target_size_width = int32(3), x = x)"),
        {0, 2, 4, 4, 6, 8, 8, 10, 12});
    // Nearest-neighbour scaling by 2 in both dimensions turns each element into a 2x2 block.
    expectValues(
        runOperation("ios15", {{"x", f32({1, 1, 2, 2}, {1, 2, 3, 4})}}, "tensor<fp32, [1, 1, 4, 4]>",
                     "upsample_nearest_neighbor(scale_factor_height = int32(2), scale_factor_width = "
                     "int32(2), x = x)"),
        {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4});
    // resize with int32 data and sizes known only at run time.
    const Tensor out = runOperation(
        "ios17", {{"x", i32({2, 2}, {0, 10, 20, 30})}, {"s", i32({2}, {3, 0})}}, "tensor<int32, [?, ?]>",
        "resize(resized_dims = uint32(2), sampling_mode = string(\"STRICT_ALIGN_CORNERS\"), "
        "shape = s, x = x)");
    // A 0 in the shape tensor keeps that dimension, so s = [3, 0] makes height 3 and keeps width
    // 2.
    EXPECT_EQ(out.shape(), (Shape{3, 2}));
    // Strict alignment samples rows 0, 0.5 and 1, so the middle row is the mean of [0, 10] and
    // [20, 30].
    expectIntegers(out, {0, 10, 10, 20, 20, 30});
}

// Each call must throw ProgramError: a zero scale, a target height with no target width, an
// unknown sampling mode, align_corners together with half_pixel_centers, resize at ios16,
// resized_dims above the rank of 4, and a negative size.
TEST(ResizeKernelTest, RejectsBadParameters) {
    const std::vector<NamedInput> input = {{"x", f32({1, 1, 2, 2}, {1, 2, 3, 4})}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ios15", "upsample_nearest_neighbor(scale_factor_height = fp32(0), x = x)"},
        {"ios15", "resize_nearest_neighbor(target_size_height = int32(2), x = x)"},
        {"ios15", "resize_bilinear(sampling_mode = string(\"SIDEWAYS\"), x = x)"},
        {"ios16", "upsample_bilinear(align_corners = bool(true), half_pixel_centers = bool(true), x = x)"},
        {"ios16", "resize(resized_dims = uint32(1), shape = tensor<int32, [1]>([2]), x = x)"},
        {"ios17", "resize(resized_dims = uint32(5), shape = tensor<int32, [5]>([1, 1, 1, 1, 1]), x = x)"},
        {"ios17", "resize(resized_dims = uint32(1), shape = tensor<int32, [1]>([-2]), x = x)"},
    };
    for (const auto& [opset, call] : cases) {
        SCOPED_TRACE(call);
        // The result type leaves all four dimensions unknown, so it does not pin the output shape.
        EXPECT_THROW(runOperation(opset, input, "tensor<fp32, [?, ?, ?, ?]>", call), ProgramError);
    }
}

}  // namespace
}  // namespace platform::ml::program
