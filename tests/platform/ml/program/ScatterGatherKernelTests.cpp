/*
 * Checks gather_nd and the scatter family by running single operations on small inputs with
 * hand-worked expected values. The cases cover index handling across opsets: negative indices,
 * batch dimensions, and out-of-range indices with and without validate_indices. Every scatter mode
 * is run in fp32 and fp16, and division and duplicate indices in int32. Argument sets that must
 * raise ProgramError are tried as well, including one whose indices length is known only when the
 * program runs.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// x holds arange(12) in shape [2, 3, 2], so element (a, b, c) is 6a + 2b + c; an index vector of
// length n selects the slice under its first n dimensions.
TEST(ScatterGatherKernelTest, GatherNdSelectsSlices) {
    struct Case {
        const char* opset;
        Tensor indices;
        const char* extra;
        const char* resultType;
        std::vector<int64_t> expected;
    };
    // Index [1, 2, 1] reaches the single element 6 + 4 + 1 = 11, and [1, 0] and [0, 2] pick [6, 7]
    // and [4, 5]; with batch_dims = 1, batch 0 reads x[0][2] = [4, 5] and batch 1 reads x[1][0] =
    // [6, 7]; at ios17 the vector [-1, 0] gives zeros while [1, 1] gives [8, 9].
    const std::vector<Case> cases = {
        {"ios15", i32({2, 2}, {1, 0, 0, 2}), "", "tensor<int32, [2, 2]>", {6, 7, 4, 5}},
        {"ios15", i32({1, 3}, {1, 2, 1}), "", "tensor<int32, [1]>", {11}},
        {"ios15", i32({1, 1}, {1}), "", "tensor<int32, [1, 3, 2]>", {6, 7, 8, 9, 10, 11}},
        // Negative indices count from the end up to ios16.
        {"ios15", i32({1, 2}, {-1, -3}), "", "tensor<int32, [1, 2]>", {6, 7}},
        // Batch dimensions: each batch element has its own index vectors.
        {"ios16",
         i32({2, 1, 1}, {2, 0}),
         ", batch_dims = int32(1)",
         "tensor<int32, [2, 1, 2]>",
         {4, 5, 6, 7}},
        // ios17 without validation: an out-of-range index yields zeros (memory-safe).
        {"ios17", i32({2, 2}, {-1, 0, 1, 1}), "", "tensor<int32, [2, 2]>", {0, 0, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opset) + c.extra + " " + shapeText(c.indices.shape()));
        const Tensor out =
            runOperation(c.opset, {{"x", i32({2, 3, 2}, arange(12))}, {"i", c.indices}}, c.resultType,
                         std::string("gather_nd(indices = i, x = x") + c.extra + ")");
        expectIntegers(out, c.expected);
    }
    // fp16 data is copied bit for bit.
    expectValues(
        runOperation("ios15", {{"x", f16({2, 2}, {0.5f, 1.5f, 2.5f, 3.5f})}, {"i", i32({1, 1}, {1})}},
                     "tensor<fp16, [1, 2]>", "gather_nd(indices = i, x = x)"),
        {2.5f, 3.5f});
    // Index 3 is past the end of the three-long dimension 1, and validate_indices turns that into
    // an error.
    const std::vector<NamedInput> bad = {{"x", i32({2, 3, 2}, arange(12))}, {"i", i32({1, 2}, {0, 3})}};
    EXPECT_THROW(runOperation("ios17", bad, "tensor<int32, [1, 2]>",
                              "gather_nd(indices = i, validate_indices = bool(true), x = x)"),
                 ProgramError);
    // An index vector of length 4 is longer than the rank 3 of x.
    EXPECT_THROW(runOperation("ios15", {bad[0], {"i", i32({1, 4}, {0, 0, 0, 0})}}, "tensor<int32, [1]>",
                              "gather_nd(indices = i, x = x)"),
                 ProgramError);
}

// Indices [2, 0] send update row [10, 20] to data row 2 and [30, 40] to row 0, leaving row 1
// alone; for sub and div the data is the left operand, so row 0 becomes 1 - 30 = -29 and 1 / 30.
TEST(ScatterGatherKernelTest, ScatterModes) {
    // data rows 0..2, updates for rows 2 and 0.
    const std::vector<float> data = {1, 2, 3, 4, 5, 6};
    const std::vector<float> updates = {10, 20, 30, 40};
    struct Case {
        const char* mode;  // nullptr: omitted
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"update", {30, 40, 3, 4, 10, 20}},
        {"add", {31, 42, 3, 4, 15, 26}},
        {nullptr, {31, 42, 3, 4, 15, 26}},  // the default mode is add
        {"sub", {-29, -38, 3, 4, -5, -14}},
        {"mul", {30, 80, 3, 4, 50, 120}},
        {"div", {1.0f / 30, 2.0f / 40, 3, 4, 0.5f, 0.3f}},
        {"max", {30, 40, 3, 4, 10, 20}},
        {"min", {1, 2, 3, 4, 5, 6}},
    };
    for (const std::string dtype : {"fp32", "fp16"})
        for (const auto& c : cases) {
            SCOPED_TRACE(dtype + " " + (c.mode ? c.mode : "default"));
            auto make = [&](Shape shape, const std::vector<float>& values) {
                return dtype == "fp16" ? f16(std::move(shape), values) : f32(std::move(shape), values);
            };
            std::string call = "scatter(data = d, indices = i, updates = u";
            // The mode argument is added only when set, so the nullptr case checks the default.
            if (c.mode) call += std::string(", mode = string(\"") + c.mode + "\")";
            const Tensor out = runOperation(
                "ios15", {{"d", make({3, 2}, data)}, {"i", i32({2}, {2, 0})}, {"u", make({2, 2}, updates)}},
                "tensor<" + dtype + ", [3, 2]>", call + ")");
            expectValues(out, c.expected, dtype == "fp16" ? 1e-3f : 1e-6f);
        }
    // int32 data: integer division truncates; duplicates accumulate in index order.
    const std::vector<NamedInput> ints = {
        {"d", i32({3, 2}, {7, -7, 3, 4, 5, 6})}, {"i", i32({2}, {0, 0})}, {"u", i32({2, 2}, {2, 2, 1, 3})}};
    // Both updates go to row 0: [7, -7] / [2, 2] truncates to [3, -3], then / [1, 3] gives [3,
    // -1], where flooring would give -4 and then -2.
    expectIntegers(runOperation("ios15", ints, "tensor<int32, [3, 2]>",
                                "scatter(data = d, indices = i, mode = string(\"div\"), updates = u)"),
                   {3, -1, 3, 4, 5, 6});
    // In update mode the later of the duplicate indices wins, leaving [1, 3].
    expectIntegers(runOperation("ios15", ints, "tensor<int32, [3, 2]>",
                                "scatter(data = d, indices = i, mode = string(\"update\"), updates = u)"),
                   {1, 3, 3, 4, 5, 6});
    // Along axis 1 with a negative index (ios15 wraps it).
    expectIntegers(
        runOperation(
            "ios15",
            {{"d", i32({2, 3}, {0, 0, 0, 0, 0, 0})}, {"i", i32({1}, {-1})}, {"u", i32({2, 1}, {5, 6})}},
            "tensor<int32, [2, 3]>", "scatter(axis = int32(1), data = d, indices = i, updates = u)"),
        {0, 0, 5, 0, 0, 6});
}

// Into zeros with the default add mode, along axis 1: row 0 gets 1 at column 0 and 2 at column 2,
// and updates 3 and 4 both hit column 1 of row 1 and add to 7.
TEST(ScatterGatherKernelTest, ScatterAlongAxisAndNd) {
    const Tensor zeros = f32({2, 3}, {0, 0, 0, 0, 0, 0});
    expectValues(
        runOperation("ios15",
                     {{"d", zeros}, {"i", i32({2, 2}, {0, 2, 1, 1})}, {"u", f32({2, 2}, {1, 2, 3, 4})}},
                     "tensor<fp32, [2, 3]>",
                     "scatter_along_axis(axis = int32(1), data = d, indices = i, updates = u)"),
        {1, 0, 2, 0, 7, 0});
    // Along axis 0 each column picks its own row: column 0 row 1, column 1 row 0, column 2 row 1.
    expectValues(
        runOperation("ios15", {{"d", zeros}, {"i", i32({1, 3}, {1, 0, 1})}, {"u", f32({1, 3}, {1, 2, 3})}},
                     "tensor<fp32, [2, 3]>",
                     "scatter_along_axis(axis = int32(0), data = d, indices = i, mode = string(\"update\"), "
                     "updates = u)"),
        {0, 2, 0, 1, 0, 3});
    // scatter_nd: rows, then single elements.
    expectValues(
        runOperation("ios15",
                     {{"d", zeros}, {"i", i32({2, 1}, {1, 0})}, {"u", f32({2, 3}, {1, 2, 3, 4, 5, 6})}},
                     "tensor<fp32, [2, 3]>", "scatter_nd(data = d, indices = i, updates = u)"),
        {4, 5, 6, 1, 2, 3});
    // Two identical index vectors (1, 2) add 1.5 and 2 into one element, giving 3.5.
    expectValues(
        runOperation("ios15", {{"d", zeros}, {"i", i32({2, 2}, {1, 2, 1, 2})}, {"u", f32({2}, {1.5f, 2})}},
                     "tensor<fp32, [2, 3]>", "scatter_nd(data = d, indices = i, updates = u)"),
        {0, 0, 0, 0, 0, 3.5f});
}

// Each case must throw: updates [2, 2] that do not match rows of width 3, an unknown mode, a
// negative index under ios17 validation, an index vector of length 3 against rank 2, and indices
// whose shape differs from the updates.
TEST(ScatterGatherKernelTest, ScatterRejectsBadArguments) {
    const Tensor data = f32({2, 3}, {0, 0, 0, 0, 0, 0});
    struct Case {
        const char* opset;
        Tensor indices;
        Tensor updates;
        const char* call;
    };
    const std::vector<Case> cases = {
        {"ios15", i32({2}, {0, 1}), f32({2, 2}, {1, 2, 3, 4}), "scatter(data = d, indices = i, updates = u)"},
        {"ios15", i32({1}, {0}), f32({1, 3}, {1, 2, 3}),
         "scatter(data = d, indices = i, mode = string(\"xor\"), updates = u)"},
        {"ios17", i32({1}, {-1}), f32({1, 3}, {1, 2, 3}),
         "scatter(data = d, indices = i, updates = u, validate_indices = bool(true))"},
        {"ios15", i32({1, 3}, {0, 0, 0}), f32({1}, {1}), "scatter_nd(data = d, indices = i, updates = u)"},
        {"ios15", i32({2, 2}, {0, 0, 0, 0}), f32({2, 3}, {1, 2, 3, 4, 5, 6}),
         "scatter_along_axis(data = d, indices = i, updates = u)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::vector<NamedInput> inputs = {{"d", data}, {"i", c.indices}, {"u", c.updates}};
        EXPECT_THROW(runOperation(c.opset, inputs, "tensor<fp32, [2, 3]>", c.call), ProgramError);
    }
    // Out of range without validation: skipped, the data comes back unchanged.
    expectValues(runOperation("ios15", {{"d", data}, {"i", i32({1}, {2})}, {"u", f32({1, 3}, {1, 2, 3})}},
                              "tensor<fp32, [2, 3]>", "scatter(data = d, indices = i, updates = u)"),
                 {0, 0, 0, 0, 0, 0});
}

TEST(ScatterGatherKernelTest, SizesUnknownAtLoadAreCheckedAtRun) {
    // The result shape is fixed by data, so the run itself must notice that the
    // indices are shorter than the updates.
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [3, 2]> d, tensor<int32, [?]> i, tensor<fp32, "
        "[2, 2]> u) "
        "{\n        tensor<fp32, [3, 2]> out = scatter(data = d, indices = i, updates = u)[name = "
        "string(\"op\")];\n"
        "    } -> (out);\n}\n");
    const std::vector<NamedInput> inputs = {
        {"d", f32({3, 2}, {0, 0, 0, 0, 0, 0})}, {"i", i32({1}, {1})}, {"u", f32({2, 2}, {1, 2, 3, 4})}};
    // The failure must come from running the program, reported as executionFailed.
    try {
        runMain(*program, inputs);
        FAIL() << "expected an execution failure";
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    }
    // With two indices the same program runs: both update rows add into row 1, giving [1 + 3, 2 +
    // 4] = [4, 6].
    expectValues(runMain(*program, {inputs[0], {"i", i32({2}, {1, 1})}, inputs[2]}).at(0),
                 {0, 0, 4, 6, 0, 0});
}

}  // namespace
}  // namespace platform::ml::program
