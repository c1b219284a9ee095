/*
 * Checks slice_by_index, slice_by_size, gather and gather_along_axis against hand-worked results.
 * Each operation runs as a one-operation program through runOperation with a declared result type.
 * Slices follow NumPy rules for negative indices, masks, strides, squeezing and clamping. Gather
 * is checked under several opsets for negative, out-of-range and batched indices, and for the
 * error kind and subject when validation fails.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

struct SliceCase {
    const char* arguments;  // begin, end and the optional parameters for x = arange(10)
    std::vector<int64_t> expected;
    // Declared result type; a squeezed single element is declared as a plain int32 scalar.
    const char* resultType;
};

TEST(SliceKernelTest, SliceByIndexIsNumpySlicing) {
    std::vector<int32_t> values(10);
    for (int i = 0; i < 10; ++i)
        values[static_cast<size_t>(i)] = i;
    // A set begin_mask with a negative stride starts at the last element, and a set end_mask runs
    // through index 0. That is why stride -3 gives 9, 6, 3, 0. Bounds of -100 and 100 are clamped
    // to the whole axis, and begin >= end with a positive stride yields an empty result.
    const std::vector<SliceCase> cases = {
        {"begin = tensor<int32, [1]>([2]), end = tensor<int32, [1]>([8]), stride = tensor<int32, [1]>([2])",
         {2, 4, 6},
         "tensor<int32, [3]>"},
        {"begin = tensor<int32, [1]>([-3]), end = tensor<int32, [1]>([0]), end_mask = tensor<bool, "
         "[1]>([true])",
         {7, 8, 9},
         "tensor<int32, [3]>"},
        {"begin = tensor<int32, [1]>([8]), end = tensor<int32, [1]>([2]), stride = tensor<int32, [1]>([-2])",
         {8, 6, 4},
         "tensor<int32, [3]>"},
        {"begin = tensor<int32, [1]>([0]), begin_mask = tensor<bool, [1]>([true]), end = tensor<int32, "
         "[1]>([0]), end_mask = tensor<bool, [1]>([true]), stride = tensor<int32, [1]>([-3])",
         {9, 6, 3, 0},
         "tensor<int32, [4]>"},
        {"begin = tensor<int32, [1]>([0]), begin_mask = tensor<bool, [1]>([true]), end = tensor<int32, "
         "[1]>([-8]), stride = tensor<int32, [1]>([-1])",
         {9, 8, 7, 6, 5, 4, 3},
         "tensor<int32, [7]>"},
        {"begin = tensor<int32, [1]>([-100]), end = tensor<int32, [1]>([100])",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         "tensor<int32, [10]>"},
        {"begin = tensor<int32, [1]>([5]), end = tensor<int32, [1]>([5])", {}, "tensor<int32, [0]>"},
        {"begin = tensor<int32, [1]>([3]), end = tensor<int32, [1]>([1])", {}, "tensor<int32, [0]>"},
        {"begin = tensor<int32, [1]>([-1]), end = tensor<int32, [1]>([0]), squeeze_mask = tensor<bool, "
         "[1]>([true])",
         {9},
         "int32"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments);
        const Tensor out = runOperation("ios15", {{"x", i32({10}, values)}}, testCase.resultType,
                                        std::string("slice_by_index(") + testCase.arguments + ", x = x)");
        expectIntegers(out, testCase.expected);
    }
    const std::vector<NamedInput> matrix = {{"x", i32({3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}};
    // Rows 1 and 2 are taken, and every second column from 0.
    expectIntegers(
        runOperation("ios15", matrix, "tensor<int32, [2, 2]>",
                     "slice_by_index(begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, [2]>([3, 4]), "
                     "stride = tensor<int32, [2]>([1, 2]), x = x)"),
        {4, 6, 8, 10});
    // The masked first axis spans all rows. Column 2 is selected and its axis squeezed away, which
    // leaves a vector.
    expectIntegers(
        runOperation("ios15", matrix, "tensor<int32, [3]>",
                     "slice_by_index(begin = tensor<int32, [2]>([0, 2]), begin_mask = tensor<bool, "
                     "[2]>([true, false]), "
                     "end = tensor<int32, [2]>([0, 0]), end_mask = tensor<bool, [2]>([true, false]), "
                     "squeeze_mask = tensor<bool, [2]>([false, true]), x = x)"),
        {2, 6, 10});
    // Begin and end computed at run time.
    expectIntegers(runOperation("ios15", {matrix[0], {"b", i32({2}, {-2, 1})}}, "tensor<int32, [?, ?]>",
                                "slice_by_index(begin = b, end = tensor<int32, [2]>([3, 3]), x = x)"),
                   {5, 6, 9, 10});
    // A size of -1 runs to the axis end, and begin -3 resolves to column 1, so rows 1 to 2 and
    // columns 1 to 3 are taken.
    expectIntegers(
        runOperation(
            "ios15", matrix, "tensor<int32, [2, 3]>",
            "slice_by_size(begin = tensor<int32, [2]>([1, -3]), size = tensor<int32, [2]>([-1, 3]), x = x)"),
        {5, 6, 7, 9, 10, 11});
    // Two rows from row 2 would pass the third and last row, so the slice is refused.
    EXPECT_THROW(
        runOperation(
            "ios15", matrix, "tensor<int32, [2, 3]>",
            "slice_by_size(begin = tensor<int32, [2]>([2, 0]), size = tensor<int32, [2]>([2, 3]), x = x)"),
        ProgramError);
}

TEST(SliceKernelTest, GatherWithNegativeAndOutOfRangeIndicesByOpset) {
    const Tensor x = f32({3, 2}, {0, 1, 10, 11, 20, 21});
    // Index -1 wraps to row 2, so the index matrix [[2, -1], [0, 1]] picks rows 2, 2, 0 and 1.
    expectValues(runOperation("ios15", {{"x", x}, {"i", i32({2, 2}, {2, -1, 0, 1})}},
                              "tensor<fp32, [2, 2, 2]>", "gather(axis = int32(0), indices = i, x = x)"),
                 {20, 21, 20, 21, 0, 1, 10, 11});
    // A scalar index removes the gathered axis, which leaves column 1 of every row.
    expectValues(runOperation("ios16", {{"x", x}, {"i", i32({}, {1})}}, "tensor<fp32, [3]>",
                              "gather(axis = int32(-1), indices = i, x = x)"),
                 {1, 11, 21});
    // Out of range without validation: zeros, never a read outside x.
    expectValues(runOperation("ios17", {{"x", x}, {"i", i32({2}, {5, 0})}}, "tensor<fp32, [2, 2]>",
                              "gather(axis = int32(0), indices = i, x = x)"),
                 {0, 0, 0, 1});
    // With validation requested under ios17, the negative index -1 must fail at execution rather
    // than wrap or read zeros.
    try {
        runOperation("ios17", {{"x", x}, {"i", i32({2}, {-1, 0})}}, "tensor<fp32, [2, 2]>",
                     "gather(axis = int32(0), indices = i, validate_indices = bool(true), x = x)");
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
        // The subject names the failing value together with its operation type.
        EXPECT_EQ(error.subject(), "main.out (gather)");
    }
    // batch_dims: each row picks from its own row.
    expectValues(runOperation("ios16", {{"x", x}, {"i", i32({3, 1}, {1, 0, 1})}}, "tensor<fp32, [3, 1]>",
                              "gather(axis = int32(1), batch_dims = int32(1), indices = i, x = x)"),
                 {1, 10, 21});
    // Each output element reads along axis 1 of its own row. Row 2's -1 wraps to column 1, which
    // gives 21 twice.
    expectValues(
        runOperation("ios15", {{"x", x}, {"i", i32({3, 2}, {1, 0, 0, 0, 1, -1})}}, "tensor<fp32, [3, 2]>",
                     "gather_along_axis(axis = int32(1), indices = i, x = x)"),
        {1, 0, 10, 10, 21, 21});
    // Along axis 0, column 0 reads row 2 (20) and column 1 reads row 0 (1).
    expectValues(runOperation("ios15", {{"x", x}, {"i", i32({1, 2}, {2, 0})}}, "tensor<fp32, [1, 2]>",
                              "gather_along_axis(axis = int32(0), indices = i, x = x)"),
                 {20, 1});
}

}  // namespace
}  // namespace platform::ml::program
