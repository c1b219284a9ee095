// The passes that fuse neighbouring steps into one kernel (a sigmoid gate, a split gate, a scaled
// residual add or softmax, the layer_norm of a residual sum): fused steps must give what they give
// apart, and a value another reader or the caller sees keeps its step (the fused plan's step count
// shows which happened).
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

using Values = std::vector<float>;
using Results = std::vector<Values>;

// Each input holds 6 × 37 = 222 values in row-major order, and every reference helper below walks
// them as kRows rows of kWidth.
constexpr int64_t kRows = 6, kWidth = 37;  // rows longer than one vector, with a remainder

// Takes kRows·kWidth values from ramp with the given scale and adds shift·sin(i) to element i.
// With the arguments the test uses (0.05, 1.5 for a and -0.03, 2.0 for b), a and b are not scaled
// copies of each other.
std::vector<float> values(float scale, float shift) {
    auto data = ramp(kRows * kWidth, scale);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] += shift * std::sin(static_cast<float>(i));
    return data;
}

// Reference layer_norm over the last axis, accumulated in double. Each row uses its mean and its
// population variance (divided by kWidth). The epsilon of 1e-5 matches the program's eps constant,
// and gamma[i] and beta[i] are applied per column.
std::vector<float> layerNorm(const std::vector<float>& x, const std::vector<float>& gamma,
                             const std::vector<float>& beta) {
    std::vector<float> result(x.size());
    for (int64_t row = 0; row < kRows; ++row) {
        double mean = 0, squares = 0;
        for (int64_t i = 0; i < kWidth; ++i)
            mean += x[static_cast<size_t>(row * kWidth + i)];
        mean /= kWidth;
        for (int64_t i = 0; i < kWidth; ++i) {
            const double d = x[static_cast<size_t>(row * kWidth + i)] - mean;
            squares += d * d;
        }
        // For a row with variance 4 this gives 1/sqrt(4.00001), about 0.5, so each value is scaled
        // by about one half before gamma and beta are applied.
        const double scale = 1.0 / std::sqrt(squares / kWidth + 1e-5);
        for (int64_t i = 0; i < kWidth; ++i) {
            const auto k = static_cast<size_t>(row * kWidth + i);
            result[k] = static_cast<float>((x[k] - mean) * scale * gamma[static_cast<size_t>(i)] +
                                           beta[static_cast<size_t>(i)]);
        }
    }
    return result;
}

// Reference softmax of scale·x along each row, accumulated in double; scale 0.125 matches the
// program's scale constant.
std::vector<float> softmaxRows(const std::vector<float>& x, float scale) {
    std::vector<float> result(x.size());
    for (int64_t row = 0; row < kRows; ++row) {
        // Starting from -INFINITY lets the first product replace it. Subtracting the row maximum
        // keeps exp from overflowing, and the shared factor cancels in the quotient.
        double maximum = -INFINITY, sum = 0;
        for (int64_t i = 0; i < kWidth; ++i)
            maximum = std::max<double>(maximum, scale * x[static_cast<size_t>(row * kWidth + i)]);
        for (int64_t i = 0; i < kWidth; ++i)
            sum += std::exp(scale * x[static_cast<size_t>(row * kWidth + i)] - maximum);
        for (int64_t i = 0; i < kWidth; ++i) {
            const auto k = static_cast<size_t>(row * kWidth + i);
            result[k] = static_cast<float>(std::exp(scale * x[k] - maximum) / sum);
        }
    }
    return result;
}

// Combines a and b element by element into a result of a's length, so b must be at least as long.
// Called as zip(v, v, f), with f ignoring its second argument, it serves as a map over v.
template <class Operation>
std::vector<float> zip(const std::vector<float>& a, const std::vector<float>& b, Operation operation) {
    std::vector<float> result(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        result[i] = operation(a[i], b[i]);
    return result;
}

/// A program over a, b (each [kRows, kWidth]) and the constant vectors gamma, beta ([kWidth]),
/// with `body` its operations (in `element` precision) and `results` what it returns.
std::string program(const std::string& element, const std::string& body, const std::string& results) {
    // With fp32 this is "tensor<fp32, [6, 37]>", the type that replaces each T in a body.
    const std::string type =
        "tensor<" + element + ", [" + std::to_string(kRows) + ", " + std::to_string(kWidth) + "]>";
    const std::string vector = "tensor<" + element + ", [" + std::to_string(kWidth) + "]>";
    // These must stay identical to the gamma and beta the test builds for its reference; if they
    // differ, every layer_norm case fails. gamma[i] = 1 + 0.01i runs from 1 to 1.36, and beta
    // cycles through -0.1, -0.05, 0, 0.05, 0.1 as i % 5 goes from 0 to 4.
    std::vector<float> gamma, beta;
    for (int64_t i = 0; i < kWidth; ++i) {
        gamma.push_back(1.0f + 0.01f * static_cast<float>(i));
        beta.push_back(0.05f * static_cast<float>(i % 5) - 0.1f);
    }
    std::string text = "program(1.3)\n{\n    func main<ios17>(" + type + " a, " + type + " b) {\n";
    text += "        " + vector + " gamma = const()[name = string(\"gamma\"), val = " + vector + "(" +
            listText(gamma) + ")];\n";
    text += "        " + vector + " beta = const()[name = string(\"beta\"), val = " + vector + "(" +
            listText(beta) + ")];\n";
    // Axes [-1] makes layer_norm normalise each row of kWidth values, as the reference does.
    text +=
        "        tensor<int32, [1]> axes = const()[name = string(\"axes\"), val = tensor<int32, "
        "[1]>([-1])];\n";
    text +=
        "        " + element + " eps = const()[name = string(\"eps\"), val = " + element + "(0.00001)];\n";
    text += "        " + element + " half = const()[name = string(\"half\"), val = " + element + "(0.5)];\n";
    text +=
        "        " + element + " scale = const()[name = string(\"scale\"), val = " + element + "(0.125)];\n";
    // Every "T " in the body, including one that ends a longer word, becomes the tensor type, so
    // bodies use T only as that placeholder. The search resumes past the inserted type so its own
    // text is never rescanned.
    std::string expanded = body;
    for (size_t at = expanded.find("T "); at != std::string::npos; at = expanded.find("T ", at + type.size()))
        expanded.replace(at, 1, type);
    // Results are the comma-separated names main returns, in the order the expected lambdas list
    // them.
    text += expanded + "    } -> (" + results + ");\n}\n";
    return text;
}

struct FusionCase {
    const char* name;
    std::string body;
    std::string results;
    // Checked only on the fp32 plan; the fp16 run compares values alone.
    size_t steps;  // of the fp32 plan
    /// The expected results from a and b.
    std::function<std::vector<std::vector<float>>(const std::vector<float>&, const std::vector<float>&)>
        expected;
};

// Each case is planned and run in fp32 and in fp16 against one fp32 reference: in fp32 the step
// count and values to 1e-5 are checked, and in fp16 only the values, to 2e-2.
TEST(NeighbourFusion, FusedNeighboursGiveWhatTheyGiveApart) {
    std::vector<float> gamma, beta;
    for (int64_t i = 0; i < kWidth; ++i) {
        gamma.push_back(1.0f + 0.01f * static_cast<float>(i));
        beta.push_back(0.05f * static_cast<float>(i % 5) - 0.1f);
    }
    // Shared by the layer_norm cases; it reads sum, so each body using it must define sum first.
    const std::string norm =
        "layer_norm(axes = axes, beta = beta, epsilon = eps, gamma = gamma, x = sum)[name = "
        "string(\"n\")];\n";
    const std::vector<FusionCase> cases = {
        {"scaled residual add, then layer_norm; the sum read again by the next residual",
         "        T h = mul(x = b, y = half)[name = string(\"h\")];\n"
         "        T sum = add(x = a, y = h)[name = string(\"sum\")];\n"
         "        T n = " +
             norm + "        T next = add(x = sum, y = n)[name = string(\"next\")];\n",
         "next", 2,
         [&](const Values& a, const Values& b) {
             // Mirrors the body: sum = a + 0.5·b, normalised, then added back to sum. Four
             // operations must come out as two steps.
             const auto sum = zip(a, b, [](float x, float y) { return x + 0.5f * y; });
             const auto n = layerNorm(sum, gamma, beta);
             return Results{zip(sum, n, std::plus<float>())};
         }},
        {"residual add (operands swapped), then layer_norm; both returned",
         "        T sum = add(x = b, y = a)[name = string(\"sum\")];\n"
         "        T n = " +
             norm,
         "n, sum", 1,
         [&](const Values& a, const Values& b) {
             // Two operations in one step while sum is also returned, so the single step must
             // yield both outputs, in the order n, sum.
             const auto sum = zip(a, b, std::plus<float>());
             return Results{layerNorm(sum, gamma, beta), sum};
         }},
        {"scaled product returned as well: not fused into the add",
         "        T h = mul(x = half, y = b)[name = string(\"h\")];\n"
         "        T sum = add(x = h, y = a)[name = string(\"sum\")];\n"
         "        T n = " +
             norm,
         "n, h", 2,
         [&](const Values& a, const Values& b) {
             // Here h is 0.5·b; because h is returned, the mul keeps its step, and three
             // operations make two steps.
             const auto h = zip(b, b, [](float x, float) { return 0.5f * x; });
             return Results{layerNorm(zip(a, h, std::plus<float>()), gamma, beta), h};
         }},
        {"scaled softmax",
         "        T s = mul(x = a, y = scale)[name = string(\"s\")];\n"
         "        T w = softmax(axis = int32(-1), x = s)[name = string(\"w\")];\n",
         "w", 1, [](const Values& a, const Values&) { return Results{softmaxRows(a, 0.125f)}; }},
        {"softmax of a product that is read again",
         "        T s = mul(x = a, y = scale)[name = string(\"s\")];\n"
         "        T w = softmax(axis = int32(-1), x = s)[name = string(\"w\")];\n"
         "        T r = add(x = w, y = s)[name = string(\"r\")];\n",
         "r", 3,
         [](const Values& a, const Values&) {
             // Because s is also read by r, the scale is not folded into the softmax, and all
             // three operations keep their steps. The expected value is softmax(0.125·a) +
             // 0.125·a.
             const auto s = zip(a, a, [](float x, float) { return 0.125f * x; });
             return Results{zip(softmaxRows(a, 0.125f), s, std::plus<float>())};
         }},
        {"sigmoid gate, either operand order",
         "        T g = sigmoid(x = b)[name = string(\"g\")];\n"
         "        T u = mul(x = a, y = g)[name = string(\"u\")];\n"
         "        T g2 = sigmoid(x = a)[name = string(\"g2\")];\n"
         "        T v = mul(x = g2, y = b)[name = string(\"v\")];\n",
         "u, v", 2,
         [](const Values& a, const Values& b) {
             // gate(x, y) = x·sigmoid(y), written as x/(1+e^-y). u is a·sigmoid(b) and v is
             // b·sigmoid(a), which covers the sigmoid on either side of the mul; four operations
             // fuse into two steps.
             auto gate = [](float x, float y) { return x / (1.0f + std::exp(-y)); };
             return Results{zip(a, b, gate), zip(b, a, gate)};
         }},
        {"sigmoid returned as well: not fused into the gate",
         "        T g = sigmoid(x = b)[name = string(\"g\")];\n"
         "        T u = mul(x = a, y = g)[name = string(\"u\")];\n",
         "u, g", 2,
         [](const Values& a, const Values& b) {
             // Since g is returned, the sigmoid and the mul stay two steps.
             const auto g = zip(b, b, [](float y, float) { return 1.0f / (1.0f + std::exp(-y)); });
             return Results{zip(a, g, std::multiplies<float>()), g};
         }},
    };
    // The same a and b serve every case and both precisions.
    const auto a = values(0.05f, 1.5f), b = values(-0.03f, 2.0f);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Computed once per case in fp32; the fp16 run is judged against the same values.
        const auto expected = testCase.expected(a, b);
        for (const std::string element : {"fp32", "fp16"}) {
            SCOPED_TRACE(element);
            const bool half = element == "fp16";
            // Text is rebuilt per precision, so fp16 also changes the constants gamma, beta, eps,
            // half and scale.
            const auto run = programFromText(program(element, testCase.body, testCase.results));
            if (!half) {
                EXPECT_EQ(run->function("main").stepCount(), testCase.steps);
            }
            const Shape shape{kRows, kWidth};
            // The fp16 inputs carry the same values as the fp32 ones, rounded by f16.
            const auto outputs = runMain(*run, {{"a", half ? f16(shape, a) : f32(shape, a)},
                                                {"b", half ? f16(shape, b) : f32(shape, b)}});
            ASSERT_EQ(outputs.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                if (!half) {
                    expectValues(outputs[i], expected[i], 1e-5f);
                    continue;
                }
                // fp16 inputs, constants and results: compare with the fp32 reference loosely.
                expectValues(outputs[i], expected[i], 2e-2f);
            }
        }
    }
}

// Because axis 0 is not the last axis, the add and the layer_norm must stay two steps and still
// give the right result.
TEST(NeighbourFusion, LayerNormOverOtherAxesAfterAnAddIsRightToo) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [2, 3]> a, tensor<fp32, [2, 3]> b) {
        tensor<fp32, [2, 3]> sum = add(x = a, y = b)[name = string("sum")];
        tensor<int32, [1]> axes = const()[name = string("axes"), val = tensor<int32, [1]>([0])];
        tensor<fp32, [2, 3]> n = layer_norm(axes = axes, epsilon = fp32(0), x = sum)[name = string("n")];
    } -> (n);
}
)");
    EXPECT_EQ(program->function("main").stepCount(), 2u);  // the fused kernel normalises last axes only
    // sum is [[2, 2, 4], [4, 5, 6]]. With epsilon 0 and no gamma or beta, any two distinct values
    // have their mean halfway between them and a deviation of half their gap, so each normalises
    // to exactly -1 and 1 whatever the gap.
    const auto outputs =
        runMain(*program, {{"a", f32({2, 3}, {1, 2, 3, 4, 5, 6})}, {"b", f32({2, 3}, {1, 0, 1, 0, 1, 0})}});
    // Columns (2, 4), (2, 5), (4, 6): each normalises to (-1, 1).
    expectValues(outputs.at(0), {-1, -1, -1, 1, 1, 1});
}

struct SplitGateCase {
    const char* name;
    int64_t axis;     // of x [2, 10, 14]
    bool valueFirst;  // the value is the first half (the sigmoid of the second)
    // When set, p is returned too, so the split keeps its own step and the result count grows to
    // two.
    bool halfReturned;
    // Expected step count of the plan.
    size_t steps;
};

// A split in two halves gated by the sigmoid of one of them runs as one step reading the halves
// in place, unless a half is read elsewhere.
TEST(NeighbourFusion, SigmoidGateOfASplitReadsTheHalvesInPlace) {
    const std::vector<SplitGateCase> cases = {
        {"channels, value first", 1, true, false, 1},
        {"last axis, value second", 2, false, false, 1},
        {"a half returned as well", 1, true, true, 2},
    };
    const Shape shape{2, 10, 14};
    // 280 = 2·10·14 values, one for each element of x.
    const auto x = normalValues(280, 2.0f, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shape half = shape;
        // Axis 1 halves to [2, 5, 14]; axis 2 halves to [2, 10, 7].
        half[static_cast<size_t>(c.axis)] /= 2;
        const std::string halfType = toString(Type::tensor(DataType::float32, half));
        std::string body = "        " + halfType + " p, " + halfType + " q = split(axis = int32(" +
                           std::to_string(c.axis) +
                           "), num_splits = int32(2), x = x)[name = string(\"s\")];\n";
        // The sigmoid reads the half that is not the value: q when the value comes first, p
        // otherwise.
        body += "        " + halfType + " g = sigmoid(x = " + (c.valueFirst ? "q" : "p") +
                ")[name = string(\"g\")];\n";
        body += "        " + halfType + " out = mul(x = " + (c.valueFirst ? "p" : "q") +
                ", y = g)[name = string(\"out\")];\n";
        const std::string text = "program(1.3)\n{\n    func main<ios17>(" +
                                 toString(Type::tensor(DataType::float32, shape)) + " x) {\n" + body +
                                 "    } -> (" + (c.halfReturned ? "out, p" : "out") + ");\n}\n";
        const auto program = programFromText(text);
        EXPECT_EQ(program->function("main").stepCount(), c.steps);
        // Halves of x along the axis.
        const int64_t outer = c.axis == 1 ? 2 : 20, inner = c.axis == 1 ? 5 * 14 : 7;
        std::vector<float> p, q, expected;
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                p.push_back(x[static_cast<size_t>(o * 2 * inner + i)]);
                q.push_back(x[static_cast<size_t>(o * 2 * inner + inner + i)]);
            }
        for (size_t i = 0; i < p.size(); ++i) {
            // The expected value is value·sigmoid(gate) in fp32, the same form as the sigmoid gate
            // reference above.
            const float value = c.valueFirst ? p[i] : q[i], gate = c.valueFirst ? q[i] : p[i];
            expected.push_back(value / (1.0f + std::exp(-gate)));
        }
        const auto outputs = runMain(*program, {{"x", f32(shape, x)}});
        EXPECT_EQ(outputs.at(0).shape(), half);
        expectValues(outputs.at(0), expected, 1e-5f);
        // A tolerance of 0: the returned half must match the input bit for bit, since the split
        // only moves values.
        if (c.halfReturned) expectValues(outputs.at(1), p, 0.0f);
    }
}

}  // namespace
}  // namespace platform::ml::program
