/*
 * Checks the reduction kernels by running single operations through runOperation and comparing the
 * results with answers worked out in the test. Float reductions are run over five axis sets, each
 * with and without keep_dims, and compared with double-precision reference lambdas applied to
 * groups of elements that share their kept coordinates. Integer truncation, argmax and argmin
 * ties, topk ordering and the four cumsum direction combinations are checked against fixed
 * expected values.
 */
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Pairs an operation name, as written in the call text, with a reference that reduces one group of
// elements in double precision.
struct ReductionCase {
    const char* operation;
    std::function<double(const std::vector<double>&)> reference;
};

TEST(ReductionKernelTest, ReducesOverAxesWithAndWithoutKeptDimensions) {
    const std::vector<ReductionCase> cases = {
        {"reduce_sum",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += x;
             return s;
         }},
        {"reduce_mean",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += x;
             return s / static_cast<double>(v.size());
         }},
        {"reduce_prod",
         [](const auto& v) {
             double s = 1;
             for (double x : v)
                 s *= x;
             return s;
         }},
        {"reduce_max",
         [](const auto& v) {
             // Starting from -INFINITY lets the first element win, so a group of any size gives
             // its own maximum.
             double s = -INFINITY;
             for (double x : v)
                 s = std::max(s, x);
             return s;
         }},
        {"reduce_min",
         [](const auto& v) {
             double s = INFINITY;
             for (double x : v)
                 s = std::min(s, x);
             return s;
         }},
        {"reduce_sum_square",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += x * x;
             return s;
         }},
        {"reduce_l1_norm",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += std::fabs(x);
             return s;
         }},
        {"reduce_l2_norm",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += x * x;
             return std::sqrt(s);
         }},
        {"reduce_log_sum",
         [](const auto& v) {
             // Sums first and then takes the log, unlike reduce_log_sum_exp below; the input for
             // this case is shifted so every element is at least 1 and the log is defined.
             double s = 0;
             for (double x : v)
                 s += x;
             return std::log(s);
         }},
        {"reduce_log_sum_exp",
         [](const auto& v) {
             double s = 0;
             for (double x : v)
                 s += std::exp(x);
             return std::log(s);
         }},
    };
    // The 24 values fill shape [2, 3, 4] row-major, the layout the flat index (a * 3 + b) * 4 + c
    // below assumes.
    auto x = ramp(24, 0.4f);  // [2, 3, 4]
    struct AxesCase {
        std::string axes;
        // reduced[d] marks dimension d as reduced and must agree with the axes text, where
        // negative axes count from the end (-1 is dimension 2); the empty axes text omits the
        // argument, and every dimension is then reduced.
        std::vector<bool> reduced;
    };
    // Reduced elements apart (the first two) and side by side (the trailing axes, all axes).
    const std::vector<AxesCase> axesCases = {{"axes = tensor<int32, [1]>([1]), ", {false, true, false}},
                                             {"axes = tensor<int32, [2]>([0, -1]), ", {true, false, true}},
                                             {"axes = tensor<int32, [1]>([-1]), ", {false, false, true}},
                                             {"axes = tensor<int32, [2]>([2, 1]), ", {false, true, true}},
                                             {"", {true, true, true}}};
    const Shape shape{2, 3, 4};
    for (const auto& testCase : cases) {
        auto input = x;
        // reduce_log_sum needs a positive sum: fabs(v) + 1 makes every element at least 1.
        if (std::string(testCase.operation) == "reduce_log_sum")
            for (auto& v : input)
                v = std::fabs(v) + 1;
        for (const auto& axes : axesCases) {
            for (const bool keep : {false, true}) {
                SCOPED_TRACE(std::string(testCase.operation) + " " + axes.axes + (keep ? "keep" : ""));
                // Kept dimensions keep their size; reduced ones become 1 with keep_dims or vanish
                // without it, so axes [0, -1] gives [3] or [1, 3, 1].
                Shape out;
                for (size_t d = 0; d < 3; ++d)
                    if (!axes.reduced[d]) {
                        out.push_back(shape[d]);
                    } else if (keep) {
                        out.push_back(1);
                    }
                std::vector<float> expected;
                // Reference: group the elements by their kept coordinates, row-major.
                std::map<std::vector<int>, std::vector<double>> groups;
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 3; ++b)
                        for (int c = 0; c < 4; ++c) {
                            // Reduced coordinates are pinned to 0, so every element sharing the
                            // kept coordinates lands in one group; std::map orders keys
                            // lexicographically, which is the row-major order of the result, e.g.
                            // axes [1] yields 8 groups of 3 keyed (0,0,0) through (1,0,3).
                            std::vector<int> key = {axes.reduced[0] ? 0 : a, axes.reduced[1] ? 0 : b,
                                                    axes.reduced[2] ? 0 : c};
                            groups[key].push_back(input[static_cast<size_t>((a * 3 + b) * 4 + c)]);
                        }
                for (const auto& [key, values] : groups)
                    expected.push_back(static_cast<float>(testCase.reference(values)));
                const std::string call = std::string(testCase.operation) + "(" + axes.axes +
                                         "keep_dims = bool(" + (keep ? "true" : "false") + "), x = x)";
                // The declared result type is built from the shape computed above.
                const Tensor result = runOperation("ios15", {{"x", f32(shape, input)}},
                                                   toString(Type::tensor(DataType::float32, out)), call);
                expectValues(result, expected, 1e-5f);
            }
        }
    }
}

// Integer mean truncates toward zero: row sums 7 and -7 over 3 elements give 2 and -2, where
// flooring would give -3; the sum of all six elements is 0 and comes back as an int32 scalar.
TEST(ReductionKernelTest, IntegerReductionsTruncate) {
    const std::vector<NamedInput> inputs = {{"x", i32({2, 3}, {1, 2, 4, -1, -2, -4})}};
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [2]>",
                                "reduce_mean(axes = tensor<int32, [1]>([1]), x = x)"),
                   {2, -2});
    expectIntegers(runOperation("ios15", inputs, "int32", "reduce_sum(x = x)"), {0});
    // Column maxima of [[1, 2, 4], [-1, -2, -4]] are the first row.
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [3]>",
                                "reduce_max(axes = tensor<int32, [1]>([0]), x = x)"),
                   {1, 2, 4});
}

// Rows are [1, 3, 3, 0] and [5, -1, 5, -1]; every tie must resolve to the lower index.
TEST(ReductionKernelTest, ArgMaxAndArgMinTakeTheFirstOfTies) {
    const std::vector<NamedInput> inputs = {{"x", f32({2, 4}, {1, 3, 3, 0, 5, -1, 5, -1})}};
    // Row maxima 3 (at 1 and 2) and 5 (at 0 and 2) give first positions 1 and 0.
    expectIntegers(
        runOperation("ios15", inputs, "tensor<int32, [2]>", "reduce_argmax(axis = int32(-1), x = x)"),
        {1, 0});
    // Row minima 0 (at 3) and -1 (at 1 and 3) give 3 and 1; axis 1 names the same dimension as -1
    // on this rank-2 input.
    expectIntegers(
        runOperation("ios15", inputs, "tensor<int32, [2]>", "reduce_argmin(axis = int32(1), x = x)"), {3, 1});
    // Down axis 0 the column pairs (1, 5), (3, -1), (3, 5), (0, -1) give 1, 0, 1, 0, and keep_dims
    // leaves shape [1, 4].
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [1, 4]>",
                                "reduce_argmax(axis = int32(0), keep_dims = bool(true), x = x)"),
                   {1, 0, 1, 0});
    // output_dtype is passed only in this ios17 run; the result type becomes uint16 while the
    // indices stay 1 and 0.
    const Tensor small =
        runOperation("ios17", inputs, "tensor<uint16, [2]>",
                     "reduce_argmax(axis = int32(-1), output_dtype = string(\"uint16\"), x = x)");
    EXPECT_EQ(small.dataType(), DataType::uint16);
    expectIntegers(small, {1, 0});
}

// Rows are [1, 3, 3, 0] and [5, -1, 7, 2]; equal values keep the lower index first, e.g. the two
// 3s come out as indices 1 then 2.
TEST(ReductionKernelTest, TopKOrdersValuesAndIndices) {
    const std::vector<NamedInput> inputs = {{"x", f32({2, 4}, {1, 3, 3, 0, 5, -1, 7, 2})}};
    // Builds a whole program because topk has two outputs; the function returns v and i when types
    // declares an i result, otherwise v alone.
    auto topk = [&](const std::string& opset, const std::string& types, const std::string& arguments) {
        const std::string text = "program(1.3)\n{\n    func main<" + opset +
                                 ">(tensor<fp32, [2, 4]> x) {\n        " + types + " = topk(" + arguments +
                                 ", x = x)[name = string(\"t\")];\n    } -> (" +
                                 (types.find(" i") != std::string::npos ? "v, i" : "v") + ");\n}\n";
        return runMain(*programFromText(text), inputs);
    };
    auto both = topk("ios15", "tensor<fp32, [2, 2]> v, tensor<int32, [2, 2]> i", "k = int32(2)");
    expectValues(both[0], {3, 3, 7, 5});
    expectIntegers(both[1], {1, 2, 2, 0});
    // Ascending with k = 3 takes the three smallest: row 0 gives 0, 1, 3 from indices 3, 0, 1 and
    // row 1 gives -1, 2, 5 from 1, 3, 0.
    both = topk("ios15", "tensor<fp32, [2, 3]> v, tensor<int32, [2, 3]> i",
                "ascending = bool(true), k = int32(3)");
    expectValues(both[0], {0, 1, 3, -1, 2, 5});
    expectIntegers(both[1], {3, 0, 1, 1, 3, 0});
    // Along axis 0 with k = 1 each column keeps its larger value: 5, 3, 7, 2 from rows 1, 0, 1, 1.
    both = topk("ios15", "tensor<fp32, [1, 4]> v, tensor<int32, [1, 4]> i", "axis = int32(0), k = int32(1)");
    expectValues(both[0], {5, 3, 7, 2});
    expectIntegers(both[1], {1, 0, 1, 1});
    // With return_indices false at ios16 only the values come back, so one result is declared.
    const auto valuesOnly =
        topk("ios16", "tensor<fp32, [2, 1]> v", "k = int32(1), return_indices = bool(false)");
    expectValues(valuesOnly[0], {3, 7});
    // k = -1 at ios17 takes the whole axis, sorting each row of four in descending order.
    both = topk("ios17", "tensor<fp32, [2, 4]> v, tensor<int32, [2, 4]> i", "k = int32(-1)");
    expectValues(both[0], {3, 3, 1, 0, 7, 5, 2, -1});
    // k = 5 exceeds the axis length of 4 and must be rejected.
    EXPECT_THROW(topk("ios15", "tensor<fp32, [2, 5]> v, tensor<int32, [2, 5]> i", "k = int32(5)"),
                 ProgramError);
}

// Input rows are [1, 2, 3] and [4, 5, 6]; each call differs only in axis, exclusive and reverse.
TEST(ReductionKernelTest, CumsumInAllFourDirections) {
    const std::vector<NamedInput> inputs = {{"x", f32({2, 3}, {1, 2, 3, 4, 5, 6})}};
    auto cumsum = [&](const std::string& arguments) {
        return runOperation("ios15", inputs, "tensor<fp32, [2, 3]>", "cumsum(" + arguments + "x = x)");
    };
    expectValues(cumsum("axis = int32(-1), "), {1, 3, 6, 4, 9, 15});
    // Exclusive shifts the sums by one, so each element adds only those before it and the first is
    // 0.
    expectValues(cumsum("axis = int32(1), exclusive = bool(true), "), {0, 1, 3, 0, 4, 9});
    // Reverse sums from the end of the row: 3, then 3 + 2 = 5, then 6.
    expectValues(cumsum("axis = int32(1), reverse = bool(true), "), {6, 5, 3, 15, 11, 6});
    // Both flags along axis 0: row 0 receives row 1, and the last row, having nothing after it, is
    // all 0.
    expectValues(cumsum("axis = int32(0), exclusive = bool(true), reverse = bool(true), "),
                 {4, 5, 6, 0, 0, 0});
    // A one-dimensional int32 input with no axis argument sums along its only dimension.
    expectIntegers(runOperation("ios15", {{"x", i32({3}, {1, 2, 3})}}, "tensor<int32, [3]>", "cumsum(x = x)"),
                   {1, 3, 6});
}

}  // namespace
}  // namespace platform::ml::program
