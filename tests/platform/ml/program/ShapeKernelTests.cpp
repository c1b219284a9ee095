/*
 * Runs shape-changing operations as one-operation programs through runOperation, or as a whole
 * program through programFromText and runMain, and compares the resulting shapes and element
 * values with hand-worked or computed answers. It covers reshape and reshape_like under several
 * opsets, transpose including large tiled cases, the view operations, concat, stack, split, tile,
 * pad in three modes, and the tensor-creating operations. Several tests build their expected
 * values with an independent index-arithmetic reference. They then run the same operation on
 * int32, fp32 and fp16 inputs so that each element width is checked. Inputs the runtime rejects
 * are expected to surface as ProgramError.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// One reshape scenario: the opset the program declares, the input shape, the target shape written
// as a tensor literal, and the shape the result must have.
struct ReshapeCase {
    std::string opset;
    Shape input;
    std::string target;
    Shape expected;
};

// The expected shapes show two zero rules. Under ios15 and ios16, a 0 copies the input axis at the
// same index, so [0, -1, 2] on {2, 3, 4} keeps 2 and infers 24 / (2 * 2) = 6. Under ios17, a 0
// copies the input axis aligned from the right, with missing leading axes counted as 1. So [1, 0,
// -1, 0] on {2, 50} gives {1, 1, 2, 50}, and [0, -1] on {2, 3, 4} takes 3 and infers 8.
TEST(ShapeKernelTest, ReshapeFollowsTheZeroRuleOfEachOpset) {
    const std::vector<ReshapeCase> cases = {
        {"ios15", {2, 3, 4}, "[4, -1]", {4, 6}},       {"ios15", {2, 3, 4}, "[0, -1, 2]", {2, 6, 2}},
        {"ios16", {2, 3, 4}, "[0, 0, -1]", {2, 3, 4}}, {"ios17", {2, 50}, "[1, 0, -1, 0]", {1, 1, 2, 50}},
        {"ios17", {2, 3, 4}, "[0, -1]", {3, 8}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.opset + " " + shapeText(testCase.input) + " -> " + testCase.target);
        // The shape has no unknown axes, so the element count is present; value() would throw
        // otherwise.
        const int64_t count = elementCount(testCase.input).value();
        // Distinct values let expectValues confirm that reshape keeps the flat element order
        // unchanged.
        const auto values = ramp(count);
        // The literal's length is its comma count plus one, so "[0, -1, 2]" declares tensor<int32,
        // [3]>.
        const std::string length =
            std::to_string(std::count(testCase.target.begin(), testCase.target.end(), ',') + 1);
        const Tensor out =
            runOperation(testCase.opset, {{"x", f32(testCase.input, values)}},
                         toString(Type::tensor(DataType::float32, testCase.expected)),
                         "reshape(shape = tensor<int32, [" + length + "]>(" + testCase.target + "), x = x)");
        EXPECT_EQ(out.shape(), testCase.expected);
        expectValues(out, values);
    }
    // An empty target shape turns a one-element input into a rank-0 scalar.
    EXPECT_EQ(runOperation("ios17", {{"x", f32({1}, {5})}}, "fp32",
                           "reshape(shape = tensor<int32, [0]>([]), x = x)")
                  .rank(),
              0);
    // Six elements cannot fill four rows evenly, so inferring the -1 must fail.
    EXPECT_THROW(runOperation("ios15", {{"x", f32({2, 3}, ramp(6))}}, "tensor<fp32, [4, ?]>",
                              "reshape(shape = tensor<int32, [2]>([4, -1]), x = x)"),
                 ProgramError);
    // Under the index-for-index rule of ios15, the last 0 names axis 2, which the rank-2 input
    // lacks.
    EXPECT_THROW(runOperation("ios15", {{"x", f32({2, 3}, ramp(6))}}, "tensor<fp32, [1, 2, 3]>",
                              "reshape(shape = tensor<int32, [3]>([1, 0, 0]), x = x)"),
                 ProgramError);
}

// reshape_like builds the target shape from axis ranges [begin, end) of each reference tensor. A
// true end mask runs the range to the last axis, and negative begins count from the end. For
// example, a {6, 9} over [0, 1) gives 6, and c {3, 2, 4} from 2 to the end gives 4, so the target
// is {6, 4}.
TEST(ShapeKernelTest, ReshapeLikeTakesPiecesOfOtherShapes) {
    const auto values = ramp(24);
    const std::vector<NamedInput> inputs = {
        {"x", f32({2, 3, 4}, values)}, {"a", f32({6, 9}, ramp(54))}, {"c", f32({3, 2, 4}, ramp(24))}};
    struct Case {
        std::string refs, begins, ends, masks;
        Shape expected;
    };
    // The third case assembles [0, 0) of c, which is nothing, plus [-2, -1), which is {2}. That
    // makes two elements, which cannot hold x's 24.
    const std::vector<Case> cases = {
        {"(a, c)", "(int32(0), int32(2))", "(int32(1), int32(0))", "(bool(false), bool(true))", {6, 4}},
        {"(c)", "(int32(-3))", "(int32(0))", "(bool(true))", {3, 2, 4}},
        {"(c, c)", "(int32(0), int32(-2))", "(int32(0), int32(-1))", "(bool(false), bool(false))", {2}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.refs + " " + testCase.begins);
        const std::string call = "reshape_like(x = x, ref_tensors = " + testCase.refs +
                                 ", begins = " + testCase.begins + ", ends = " + testCase.ends +
                                 ", end_masks = " + testCase.masks + ")";
        // Any assembled shape that does not hold exactly x's 24 elements must be refused.
        if (elementCount(testCase.expected) != 24) {
            EXPECT_THROW(runOperation("ios16", inputs,
                                      toString(Type::tensor(DataType::float32, testCase.expected)), call),
                         ProgramError);
            continue;
        }
        const Tensor out =
            runOperation("ios16", inputs, toString(Type::tensor(DataType::float32, testCase.expected)), call);
        EXPECT_EQ(out.shape(), testCase.expected);
        expectValues(out, values);
    }
    const std::string whole =
        "reshape_like(x = x, ref_tensors = (c), begins = (int32(0)), ends = (int32(0)), end_masks = "
        "(bool(true)))";
    // The call accepted under ios16 in the second case is refused under ios15.
    EXPECT_THROW(runOperation("ios15", inputs, "tensor<fp32, [3, 2, 4]>", whole), ProgramError);
    // Two reference tensors with only one begin, end and mask each must be refused.
    EXPECT_THROW(
        runOperation("ios16", inputs, "tensor<fp32, [3, 2, 4]>",
                     "reshape_like(x = x, ref_tensors = (a, c), begins = (int32(0)), ends = (int32(0)), "
                     "end_masks = (bool(true)))"),
        ProgramError);
}

TEST(ShapeKernelTest, TransposeAndViews) {
    const auto x = ramp(24, 1.0f);  // [2, 3, 4]
    std::vector<float> expected;
    // The permutation [-1, 0, 1] resolves to [2, 0, 1], so output element (c, a, b) reads input
    // element (a, b, c) at flat index (a * 3 + b) * 4 + c.
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 3; ++b)
                expected.push_back(x[static_cast<size_t>((a * 3 + b) * 4 + c)]);
    expectValues(runOperation("ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<fp32, [4, 2, 3]>",
                              "transpose(perm = tensor<int32, [3]>([-1, 0, 1]), x = x)"),
                 expected);
    // Axis -1 counts from the rank of the output, so it adds a trailing axis after the leading
    // one.
    EXPECT_EQ(runOperation("ios15", {{"x", f32({2, 3}, ramp(6))}}, "tensor<fp32, [1, 2, 3, 1]>",
                           "expand_dims(axes = tensor<int32, [2]>([0, -1]), x = x)")
                  .shape(),
              (Shape{1, 2, 3, 1}));
    EXPECT_EQ(runOperation("ios15", {{"x", f32({1, 3, 1}, ramp(3))}}, "tensor<fp32, [1, 3]>",
                           "squeeze(axes = tensor<int32, [2]>([1, 2]), x = x)")
                  .shape(),
              (Shape{1, 3}));
    // With no axes given, every size-1 axis is removed, so a one-element matrix becomes a scalar.
    EXPECT_EQ(runOperation("ios15", {{"x", f32({1, 1}, {4})}}, "fp32", "squeeze(x = x)").rank(), 0);
    // Axis -1 resolves to 2, so the axes before it merge into 2 * 3 = 6 and the rest stay as 4.
    EXPECT_EQ(runOperation("ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<fp32, [6, 4]>",
                           "flatten2d(axis = int32(-1), x = x)")
                  .shape(),
              (Shape{6, 4}));
    expectIntegers(runOperation("ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<int32, [3]>", "shape(x = x)"),
                   {2, 3, 4});
}

TEST(ShapeKernelTest, TransposesMatricesLargerThanATileAndLargeEnoughToSplit) {
    // The last two axes swapped: copied in tiles; sizes are not multiples of a tile, and the
    // largest is split across the pool.
    struct Case {
        // One case of extents: the batch is kept, while rows and columns are swapped.
        int64_t batch, rows, columns;
    };
    for (const Case& size : {Case{1, 45, 37}, Case{3, 33, 70}, Case{2, 300, 257}}) {
        SCOPED_TRACE(std::to_string(size.batch) + "x" + std::to_string(size.rows) + "x" +
                     std::to_string(size.columns));
        const auto x = ramp(size.batch * size.rows * size.columns, 1.0f);
        // Each value equals its own flat index, so every output element names the input position
        // it came from.
        std::vector<int32_t> values(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            values[i] = static_cast<int32_t>(i);
        // The output walks batch, then column, then row, and reads input (b, r, c) at (b * rows +
        // r) * columns + c.
        std::vector<int64_t> expected;
        for (int64_t b = 0; b < size.batch; ++b)
            for (int64_t c = 0; c < size.columns; ++c)
                for (int64_t r = 0; r < size.rows; ++r)
                    expected.push_back((b * size.rows + r) * size.columns + c);
        // The declared result type swaps rows and columns to match the permutation [0, 2, 1].
        const std::string type = "tensor<int32, [" + std::to_string(size.batch) + ", " +
                                 std::to_string(size.columns) + ", " + std::to_string(size.rows) + "]>";
        expectIntegers(runOperation("ios15", {{"x", i32({size.batch, size.rows, size.columns}, values)}},
                                    type, "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = x)"),
                       expected);
    }
}

TEST(ShapeKernelTest, JoinsAndSplits) {
    const std::vector<NamedInput> inputs = {{"a", i32({2, 1}, {1, 2})}, {"b", i32({2, 2}, {3, 4, 5, 6})}};
    // Row by row along axis 1: [1] from a, [3, 4] from b, then [1] from a again.
    expectIntegers(
        runOperation("ios15", inputs, "tensor<int32, [2, 4]>", "concat(axis = int32(1), values = (a, b, a))"),
        {1, 3, 4, 1, 2, 5, 6, 2});
    const std::vector<NamedInput> same = {{"a", i32({2, 2}, {1, 2, 3, 4})}, {"b", i32({2, 2}, {5, 6, 7, 8})}};
    // Interleaving alternates single elements of a and b along the last axis instead of placing
    // whole blocks one after the other.
    expectIntegers(runOperation("ios15", same, "tensor<int32, [2, 4]>",
                                "concat(axis = int32(-1), interleave = bool(true), values = (a, b))"),
                   {1, 5, 2, 6, 3, 7, 4, 8});
    // A new last axis pairs a and b element by element, which gives the same flat order as the
    // interleaved concat above.
    expectIntegers(
        runOperation("ios15", same, "tensor<int32, [2, 2, 2]>", "stack(axis = int32(-1), values = (a, b))"),
        {1, 5, 2, 6, 3, 7, 4, 8});
    // A new first axis places all of a before all of b.
    expectIntegers(
        runOperation("ios15", same, "tensor<int32, [2, 2, 2]>", "stack(axis = int32(0), values = (a, b))"),
        {1, 2, 3, 4, 5, 6, 7, 8});

    // One split cuts axis 1 into the sizes 2 and 3. The other cuts axis 0 into two equal halves,
    // of which only d is returned.
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios15>(tensor<int32, [2, 5]> x) {
        tensor<int32, [2, 2]> a, tensor<int32, [2, 3]> b = split(axis = int32(1), split_sizes = tensor<int32, [2]>([2, 3]), x = x)[name = string("s")];
        tensor<int32, [1, 5]> c, tensor<int32, [1, 5]> d = split(axis = int32(0), num_splits = int32(2), x = x)[name = string("t")];
    } -> (a, b, d);
}
)");
    // The outputs come back in the order of the function's return list: a, b, then d.
    const auto outputs = runMain(*program, {{"x", i32({2, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})}});
    expectIntegers(outputs[0], {0, 1, 5, 6});
    expectIntegers(outputs[1], {2, 3, 4, 7, 8, 9});
    expectIntegers(outputs[2], {5, 6, 7, 8, 9});
    // Repeating twice along both axes doubles each row and then repeats the doubled pair of rows.
    expectIntegers(runOperation("ios15", {{"x", i32({2, 2}, {1, 2, 3, 4})}}, "tensor<int32, [4, 4]>",
                                "tile(reps = tensor<int32, [2]>([2, 2]), x = x)"),
                   {1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4, 3, 4});
}

TEST(ShapeKernelTest, TileRepeatsEveryAxisOfEveryShape) {
    // Rows of one element repeated (upsampling by repetition, alone or with outer axes repeated too),
    // rows repeated a number of times that is not a power of two, and repetitions of outer axes only,
    // against the index arithmetic, in elements of four and of two bytes.
    const struct {
        // Input extents, one per axis.
        std::vector<int64_t> shape;
        // Repetition count for the axis at the same index; it has the same length as shape.
        std::vector<int64_t> reps;
    } cases[] = {
        {{3, 1}, {1, 7}}, {{2, 5, 1}, {1, 1, 300}}, {{2, 3}, {1, 5}}, {{4, 3}, {3, 1}},
        {{2, 3, 2}, {2, 2, 3}}, {{1, 1, 1}, {2, 3, 4}}, {{5}, {9}}, {{1, 4, 3, 1}, {1, 1, 1, 5}},
        {{2, 1}, {2, 3}}, {{3, 1}, {1, 1}}, {{1}, {6}},
        // Enough rows to be split into ranges on the pool, ranges starting inside repeated axes.
        {{3, 4001, 1}, {2, 1, 3}}, {{2, 70000, 1}, {1, 1, 2}},
    };
    for (const auto& [shape, reps] : cases) {
        // Each output extent is the input extent times its repetition count.
        std::vector<int64_t> out(shape.size());
        int64_t inCount = 1, outCount = 1;
        for (size_t d = 0; d < shape.size(); ++d) {
            out[d] = shape[d] * reps[d];
            inCount *= shape[d];
            outCount *= out[d];
        }
        std::vector<int32_t> x(static_cast<size_t>(inCount));
        // Distinct over 2,039 elements and exact in fp16 (at most 2,048).
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>((i * 7 + 1) % 2039);
        // The reference splits each flat output index into per-axis indices from the last axis to
        // the first. It maps each index back with index % shape[d] and sums row-major strides. For
        // shape {3, 1} and reps {1, 7}, flat index 10 becomes (1, 3), which maps back to source
        // (1, 0), and that is x[1].
        std::vector<int64_t> expected;
        for (int64_t flat = 0; flat < outCount; ++flat) {
            int64_t rest = flat, source = 0, stride = 1;
            for (size_t d = shape.size(); d-- > 0;) {
                const int64_t index = rest % out[d];
                rest /= out[d];
                source += (index % shape[d]) * stride;
                stride *= shape[d];
            }
            expected.push_back(x[static_cast<size_t>(source)]);
        }
        // Joins numbers with ", " for type literals and trace text.
        auto list = [](const std::vector<int64_t>& values) {
            std::string text;
            for (const int64_t v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
            return text;
        };
        SCOPED_TRACE("shape [" + list(shape) + "], reps [" + list(reps) + "]");
        const std::string operation =
            "tile(reps = tensor<int32, [" + std::to_string(reps.size()) + "]>([" + list(reps) + "]), x = x)";
        const auto result =
            runOperation("ios15", {{"x", i32(shape, x)}}, "tensor<int32, [" + list(out) + "]>", operation);
        std::vector<int64_t> actual;
        // Reading every element as int64 lets one comparison serve int32 here and the same list
        // afterward.
        for (int64_t i = 0; i < result.elementCount(); ++i) actual.push_back(result.elementAsInt64(i));
        EXPECT_EQ(actual, expected);
        // The same values (exact in fp16) in two-byte elements.
        const auto halves = runOperation("ios15", {{"x", f16(shape, std::vector<float>(x.begin(), x.end()))}},
                                         "tensor<fp16, [" + list(out) + "]>", operation)
                                .toFloat32();
        // The fp16 results, converted to float, must equal the same integers exactly.
        EXPECT_EQ(std::vector<int64_t>(halves.begin(), halves.end()), expected);
    }
}

TEST(ShapeKernelTest, PadsInEachMode) {
    const std::vector<NamedInput> inputs = {{"x", f32({2, 3}, {1, 2, 3, 4, 5, 6})}};
    // A two-element pad applies to the last axis only: one -1 before each row and two after.
    expectValues(runOperation("ios15", inputs, "tensor<fp32, [2, 6]>",
                              "pad(constant_val = fp32(-1), pad = tensor<int32, [2]>([1, 2]), x = x)"),
                 {-1, 1, 2, 3, -1, -1, -1, 4, 5, 6, -1, -1});
    // Reflect mirrors without repeating the edge, so row [1, 2, 3] with 2 before and 1 after
    // becomes [3, 2, 1, 2, 3, 2].
    expectValues(runOperation("ios15", inputs, "tensor<fp32, [2, 6]>",
                              "pad(mode = string(\"reflect\"), pad = tensor<int32, [2]>([2, 1]), x = x)"),
                 {3, 2, 1, 2, 3, 2, 6, 5, 4, 5, 6, 5});
    // The four pads apply as pairs to both axes: rows get 1 before and 1 after, and columns get 0
    // before and 1 after. Edge rows and columns are copied outward.
    expectValues(
        runOperation("ios15", inputs, "tensor<fp32, [4, 4]>",
                     "pad(mode = string(\"replicate\"), pad = tensor<int32, [4]>([1, 1, 0, 1]), x = x)"),
        {1, 2, 3, 3, 1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6});
    // Reflecting 3 elements on an axis of length 3 would need a mirror position past the far edge,
    // so it is refused. A pad of 2 was accepted above.
    EXPECT_THROW(runOperation("ios15", inputs, "tensor<fp32, [2, 7]>",
                              "pad(mode = string(\"reflect\"), pad = tensor<int32, [2]>([3, 1]), x = x)"),
                 ProgramError);
}

/// Pads of every mode over several ranks and element sizes against the element-by-element definition:
/// padding of outer dimensions (whole rows of the constant, reflected or replicated rows), of the
/// last one only, a non-zero constant in two- and four-byte elements, an empty last dimension, and
/// outputs large enough to be written by several threads.
TEST(ShapeKernelTest, PadsMatchTheElementwiseDefinition) {
    // pad holds before/after pairs for the trailing axes. A single entry n is widened to {n, n +
    // 1} on the last axis.
    struct Case {
        std::string mode;
        Shape shape;
        std::vector<int64_t> pad;
        double constant;
    };
    const std::vector<Case> cases = {
        {"constant", {2, 16, 40, 8}, {0, 0, 0, 0, 0, 120, 0, 0}, 0},  // a cache padded to its length
        {"constant", {3, 5, 7}, {1, 2, 0, 3, 2, 1}, -1.5},
        {"constant", {4, 0}, {1, 1, 2, 3}, 2},
        {"constant", {37, 300}, {2}, 0},
        {"constant", {6}, {3, 4}, 7},
        {"reflect", {3, 4, 5}, {1, 2, 3, 1}, 0},
        {"reflect", {50, 600}, {4, 4}, 0},
        {"replicate", {2, 3, 4}, {2, 1, 0, 0, 1, 3}, 0},
        {"replicate", {40, 700}, {1, 0, 0, 5}, 0},
    };
    for (const auto& c : cases) {
        const auto rank = c.shape.size();
        std::vector<int64_t> pad = c.pad;
        if (pad.size() == 1) pad = {pad[0], pad[0] + 1};  // last dimension only, unevenly
        std::vector<int64_t> before(rank, 0), out = c.shape;
        // Pairs fill the trailing axes. For {3, 5, 7} with six pads, the output becomes {1+3+2,
        // 0+5+3, 2+7+1} = {6, 8, 10}.
        const size_t padded = pad.size() / 2;
        for (size_t k = 0; k < padded; ++k) {
            before[rank - padded + k] = pad[2 * k];
            out[rank - padded + k] += pad[2 * k] + pad[2 * k + 1];
        }
        // Both shapes are fully known, so value() always has a count to return.
        const int64_t inCount = elementCount(c.shape).value(), outCount = elementCount(out).value();
        std::vector<float> x(static_cast<size_t>(inCount));
        // The values run from -400 to 596, which is exact in int32, fp32 and fp16 alike.
        for (int64_t i = 0; i < inCount; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(i % 997 - 400);
        std::vector<float> expected;
        // The reference walks each output index from the last axis and shifts each coordinate back
        // by its leading pad. Constant mode marks an out-of-range coordinate as outside. Reflect
        // maps -2 to 2, and on length 5 maps 5 to 2 * 4 - 5 = 3. Replicate clamps to the nearest
        // edge.
        for (int64_t flat = 0; flat < outCount; ++flat) {
            int64_t rest = flat, source = 0, stride = 1;
            bool inside = true;
            for (size_t d = rank; d-- > 0;) {
                int64_t index = rest % out[d] - before[d];
                rest /= out[d];
                if (index < 0 || index >= c.shape[d]) {
                    if (c.mode == "constant")
                        inside = false;
                    else if (c.mode == "reflect")
                        index = index < 0 ? -index : 2 * (c.shape[d] - 1) - index;
                    else
                        index = std::clamp<int64_t>(index, 0, c.shape[d] - 1);
                }
                source += index * stride;
                stride *= c.shape[d];
            }
            expected.push_back(inside ? x[static_cast<size_t>(source)] : static_cast<float>(c.constant));
        }
        std::string padText;
        for (const int64_t v : pad)
            padText += (padText.empty() ? "" : ", ") + std::to_string(v);
        SCOPED_TRACE(c.mode + " " + shapeText(c.shape) + " pad [" + padText + "]");
        // std::to_string writes the constant with six decimals, for example fp32(-1.500000).
        const std::string operation = "pad(constant_val = fp32(" + std::to_string(c.constant) +
                                      "), mode = string(\"" + c.mode + "\"), pad = tensor<int32, [" +
                                      std::to_string(pad.size()) + "]>([" + padText + "]), x = x)";
        const auto outType = [&](DataType type) { return toString(Type::tensor(type, out)); };
        EXPECT_EQ(runOperation("ios15", {{"x", f32(c.shape, x)}}, outType(DataType::float32), operation)
                      .toFloat32(),
                  expected);
        // The same values (exact in fp16) in two-byte elements.
        EXPECT_EQ(runOperation("ios15", {{"x", f16(c.shape, x)}}, outType(DataType::float16), operation)
                      .toFloat32(),
                  expected);
        // A fractional constant such as -1.5 has no int32 form, so only whole constants are also
        // checked on int32 input.
        if (c.constant != std::floor(c.constant)) continue;
        const auto integers =
            runOperation("ios15", {{"x", i32(c.shape, std::vector<int32_t>(x.begin(), x.end()))}},
                         outType(DataType::int32), operation);
        std::vector<float> integerValues;
        for (int64_t i = 0; i < integers.elementCount(); ++i)
            integerValues.push_back(static_cast<float>(integers.elementAsInt64(i)));
        EXPECT_EQ(integerValues, expected);
    }
}

TEST(ShapeKernelTest, CreatesTensors) {
    // The shape comes from a run-time tensor, so the declared output leaves both extents unknown.
    expectIntegers(runOperation("ios15", {{"s", i32({2}, {2, 2})}}, "tensor<int32, [?, ?]>",
                                "fill(shape = s, value = int32(7))"),
                   {7, 7, 7, 7});
    // Without a value, fill writes zeros.
    expectValues(runOperation("ios15", {{"s", i32({1}, {3})}}, "tensor<fp32, [?]>", "fill(shape = s)"),
                 {0, 0, 0});
    // The end is exclusive: with step 0.25 from 0, the values stop before 1.
    expectValues(runOperation("ios15", {{"e", f32({}, {1})}}, "tensor<fp32, [?]>",
                              "range_1d(end = e, start = fp32(0), step = fp32(0.25))"),
                 {0, 0.25f, 0.5f, 0.75f});
    // A negative step counts down while above the end: 3, 0 and -3, since -6 would fall past -5.
    expectIntegers(runOperation("ios15", {{"e", i32({}, {-5})}}, "tensor<int32, [?]>",
                                "range_1d(end = e, start = int32(3), step = int32(-3))"),
                   {3, 0, -3});
    // A positive step from 3 never reaches an end of 0, so the range is empty.
    EXPECT_EQ(runOperation("ios15", {{"e", i32({}, {0})}}, "tensor<int32, [?]>",
                           "range_1d(end = e, start = int32(3), step = int32(1))")
                  .elementCount(),
              0);
    const std::vector<NamedInput> matrix = {{"x", f32({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9})}};
    // Lower 0 keeps no sub-diagonals, and upper -1 keeps every super-diagonal, which leaves the
    // upper triangle.
    expectValues(runOperation("ios15", matrix, "tensor<fp32, [3, 3]>",
                              "band_part(lower = int32(0), upper = int32(-1), x = x)"),
                 {1, 2, 3, 0, 5, 6, 0, 0, 9});
    // This keeps the diagonal and one sub-diagonal and zeroes everything above the diagonal.
    expectValues(runOperation("ios15", matrix, "tensor<fp32, [3, 3]>",
                              "band_part(lower = int32(1), upper = int32(0), x = x)"),
                 {1, 0, 0, 4, 5, 0, 0, 8, 9});
}

}  // namespace
}  // namespace platform::ml::program
