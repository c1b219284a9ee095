// Activations and residual adds fused into the matrix product or convolution that alone feeds
// them: the fused plan runs fewer steps and gives the values of the same program planned with
// preparing switched off (where linear and matmul do not fuse; convolutions fuse on every path, see
// ConvolutionKernelTests), and nothing fuses where another reader, a returned value or broadcasting
// would see the difference.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using testing::f32;
using testing::NamedInput;
using testing::normalValues;
using testing::programFromText;
using testing::runMain;

/// An fp32 literal of random values.
std::string literal(const Shape& shape, float scale, uint32_t seed) {
    size_t count = 1;
    std::string dims;
    for (int64_t size : shape) {
        count *= static_cast<size_t>(size);
        dims += (dims.empty() ? "" : ", ") + std::to_string(size);
    }
    std::string text = "tensor<fp32, [" + dims + "]>([";
    const auto numbers = normalValues(count, scale, seed);
    for (size_t i = 0; i < numbers.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
    return text + "])";
}

/// The outputs of the fused plan against those of the plain one: the same shapes, values to rounding.
void expectSameOutputs(const std::vector<Tensor>& actual, const std::vector<Tensor>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t o = 0; o < expected.size(); ++o) {
        ASSERT_EQ(actual[o].shape(), expected[o].shape());
        const float* a = actual[o].data<float>();
        const float* e = expected[o].data<float>();
        for (int64_t i = 0; i < expected[o].elementCount(); ++i)
            ASSERT_NEAR(a[i], e[i], 1e-4f * std::max(1.0f, std::fabs(e[i]))) << "output " << o << " at " << i;
    }
}

/// The program planned with preparing switched off (where linear and matmul do not fuse), then on.
std::pair<std::shared_ptr<const LoadedProgram>, std::shared_ptr<const LoadedProgram>> plainAndFused(
    const std::string& text) {
    PreparedProduct::setEnabled(false);
    auto plain = programFromText(text);
    PreparedProduct::setEnabled(true);
    return {plain, programFromText(text)};
}

struct Case {
    std::string name;
    std::string body;     // statements of main
    std::string outputs;  // returned names
    size_t steps;         // steps of the fused plan
};

std::string program(const Case& c) {
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 20, 256]> x, tensor<fp32, [1, 20, 128]> "
           "r, "
           "tensor<fp32, [1, 256, 20]> xc, tensor<fp32, [1, 128, 20]> rc) {\n" +
           c.body + "    } -> (" + c.outputs + ");\n}\n";
}

TEST(ProductEpilogue, FusedPlansComputeWhatTheOperationsDo) {
    const std::string weight = "        tensor<fp32, [128, 256]> w = const()[name = string(\"w\"), val = " +
                               literal({128, 256}, 0.2f, 1) + "];\n";
    const std::string bias =
        "        tensor<fp32, [128]> b = const()[name = string(\"b\"), val = " + literal({128}, 0.5f, 2) +
        "];\n";
    const std::string linear =
        weight + bias +
        "        tensor<fp32, [1, 20, 128]> y = linear(bias = b, weight = w, x = x)[name = string(\"y\")];\n";
    const std::vector<Case> cases = {
        {"linear, silu, residual",
         linear + "        tensor<fp32, [1, 20, 128]> a = silu(x = y)[name = string(\"a\")];\n"
                  "        tensor<fp32, [1, 20, 128]> out = add(x = r, y = a)[name = string(\"out\")];\n",
         "out", 1},
        {"linear and its activation both returned",
         linear + "        tensor<fp32, [1, 20, 128]> out = relu(x = y)[name = string(\"out\")];\n", "y, out",
         2},
        {"activation read twice",
         linear + "        tensor<fp32, [1, 20, 128]> a = sigmoid(x = y)[name = string(\"a\")];\n"
                  "        tensor<fp32, [1, 20, 128]> out = mul(x = a, y = a)[name = string(\"out\")];\n",
         "out", 2},
        {"gelu, then a broadcast add",
         linear + "        tensor<fp32, [1, 20, 128]> a = gelu(mode = string(\"TANH_APPROXIMATION\"), x = y)"
                  "[name = string(\"a\")];\n"
                  "        tensor<fp32, [1, 20, 128]> out = add(x = a, y = b)[name = string(\"out\")];\n",
         "out", 2},
        {"residual computed after the product",
         linear + "        tensor<fp32, [1, 20, 128]> late = mul(x = r, y = r)[name = string(\"late\")];\n"
                  "        tensor<fp32, [1, 20, 128]> out = add(x = y, y = late)[name = string(\"out\")];\n",
         "out", 3},
        {"matmul, relu, residual",
         weight +
             "        tensor<fp32, [1, 20, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(true), "
             "x = x, y = w)[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 128]> a = relu(x = m)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = add(x = r, y = a)[name = string(\"out\")];\n",
         "out", 1},
        {"matmul of a row-major weight, residual, silu",
         "        tensor<fp32, [256, 128]> wt = const()[name = string(\"wt\"), val = " + literal({256, 128}, 0.2f, 8) +
             "];\n"
             "        tensor<fp32, [20, 256]> x2 = reshape(shape = tensor<int32, [2]>([20, 256]), x = x)"
             "[name = string(\"x2\")];\n"
             "        tensor<fp32, [20, 128]> r2 = reshape(shape = tensor<int32, [2]>([20, 128]), x = r)"
             "[name = string(\"r2\")];\n"
             "        tensor<fp32, [20, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(false), "
             "x = x2, y = wt)[name = string(\"m\")];\n"
             "        tensor<fp32, [20, 128]> s = add(x = m, y = r2)[name = string(\"s\")];\n"
             "        tensor<fp32, [20, 128]> out = silu(x = s)[name = string(\"out\")];\n",
         "out", 4},
        {"matmul, tanh",
         weight +
             "        tensor<fp32, [1, 20, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(true), "
             "x = x, y = w)[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = tanh(x = m)[name = string(\"out\")];\n",
         "out", 1},
        {"silu before a matmul, its input read again by the residual add",
         weight +
             "        tensor<fp32, [1, 20, 256]> a = silu(x = x)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 20, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(true), "
             "x = a, y = w)[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 256]> out = mul(x = x, y = x)[name = string(\"out\")];\n",
         "m, out", 2},
        {"gelu before a matmul, also returned",
         weight +
             "        tensor<fp32, [1, 20, 256]> a = gelu(mode = string(\"EXACT\"), x = x)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = matmul(transpose_x = bool(false), transpose_y = bool(true), "
             "x = a, y = w)[name = string(\"out\")];\n",
         "a, out", 2},
        {"matmul read by its activation and another step",
         weight +
             "        tensor<fp32, [1, 20, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(true), "
             "x = x, y = w)[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 128]> a = relu(x = m)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = add(x = m, y = a)[name = string(\"out\")];\n",
         "out", 3},
        {"matmul on a constant matrix, relu, residual",
         "        tensor<fp32, [256, 128]> mw = const()[name = string(\"mw\"), val = " +
             literal({256, 128}, 0.2f, 8) +
             "];\n"
             "        tensor<fp32, [1, 20, 128]> m = matmul(x = x, y = mw)[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 128]> a = relu(x = m)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = add(x = r, y = a)[name = string(\"out\")];\n",
         "out", 1},
        {"matmul on a transposed constant matrix, residual first",
         "        tensor<fp32, [128, 256]> mt = const()[name = string(\"mt\"), val = " +
             literal({128, 256}, 0.2f, 9) +
             "];\n"
             "        tensor<fp32, [1, 20, 128]> m = matmul(transpose_y = bool(true), x = x, y = mt)"
             "[name = string(\"m\")];\n"
             "        tensor<fp32, [1, 20, 128]> out = add(x = m, y = r)[name = string(\"out\")];\n",
         "out", 1},
        {"pointwise convolution, relu, residual",
         "        tensor<fp32, [128, 256, 1]> cw = const()[name = string(\"cw\"), val = " +
             literal({128, 256, 1}, 0.2f, 3) + "];\n" + bias +
             "        tensor<fp32, [1, 128, 20]> c = conv(bias = b, pad_type = string(\"valid\"), weight = "
             "cw, "
             "x = xc)[name = string(\"c\")];\n"
             "        tensor<fp32, [1, 128, 20]> a = relu(x = c)[name = string(\"a\")];\n"
             "        tensor<fp32, [1, 128, 20]> out = add(x = a, y = rc)[name = string(\"out\")];\n",
         "out", 1},
    };
    const std::vector<NamedInput> inputs = {{"x", f32({1, 20, 256}, normalValues(20 * 256, 1.0f, 4))},
                                            {"r", f32({1, 20, 128}, normalValues(20 * 128, 1.0f, 5))},
                                            {"xc", f32({1, 256, 20}, normalValues(256 * 20, 1.0f, 6))},
                                            {"rc", f32({1, 128, 20}, normalValues(128 * 20, 1.0f, 7))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [plain, fused] = plainAndFused(program(c));
        EXPECT_EQ(fused->function("main").stepCount(), c.steps);
        expectSameOutputs(runMain(*fused, inputs), runMain(*plain, inputs));
    }
}

TEST(ProductEpilogue, AnActivationFusesAtSizesKnownOnlyAtRunTime) {
    // x and r of a length given at run time. The activation behind a product keeps its shape whatever
    // the length, so it fuses; an add of two values of the same declared sizes may still broadcast
    // (r of length 1 against 20 rows), so it stays a step of its own.
    const std::string weight = "        tensor<fp32, [128, 256]> w = const()[name = string(\"w\"), val = " +
                               literal({128, 256}, 0.2f, 11) + "];\n";
    const std::string product =
        weight +
        "        tensor<fp32, [1, ?, 128]> m = matmul(transpose_x = bool(false), transpose_y = bool(true), "
        "x = x, y = w)[name = string(\"m\")];\n";
    const std::vector<Case> cases = {
        {"matmul, tanh", product + "        tensor<fp32, [1, ?, 128]> out = tanh(x = m)[name = string(\"out\")];\n",
         "out", 1},
        {"matmul, gelu, then an add that may broadcast",
         product + "        tensor<fp32, [1, ?, 128]> a = gelu(mode = string(\"EXACT\"), x = m)[name = string(\"a\")];\n"
                   "        tensor<fp32, [1, ?, 128]> out = add(x = a, y = r)[name = string(\"out\")];\n",
         "out", 2},
        {"matmul, residual add that may broadcast",
         product + "        tensor<fp32, [1, ?, 128]> out = add(x = m, y = r)[name = string(\"out\")];\n", "out", 2},
        {"matmul returned beside its activation",
         product + "        tensor<fp32, [1, ?, 128]> out = silu(x = m)[name = string(\"out\")];\n", "m, out", 2},
    };
    const auto text = [](const Case& c) {
        return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?, 256]> x, tensor<fp32, [1, ?, 128]> r) {\n" +
               c.body + "    } -> (" + c.outputs + ");\n}\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [plain, fused] = plainAndFused(text(c));
        EXPECT_EQ(fused->function("main").stepCount(), c.steps);
        for (const auto& [rows, residualRows] : {std::pair<int64_t, int64_t>{20, 20}, {20, 1}, {1, 1}, {300, 300}}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, residual of " + std::to_string(residualRows));
            const std::vector<NamedInput> inputs = {
                {"x", f32({1, rows, 256}, normalValues(static_cast<size_t>(rows * 256), 1.0f, 12))},
                {"r", f32({1, residualRows, 128}, normalValues(static_cast<size_t>(residualRows * 128), 1.0f, 13))}};
            expectSameOutputs(runMain(*fused, inputs), runMain(*plain, inputs));
        }
    }
}

TEST(ProductEpilogue, AFloat16ResidualHeldAsFloat32Fuses) {
    // A program typed fp16 throughout, as a decoder step is: its values are held as fp32 between the
    // steps, so the residual (made by a step) and the product's result are both fp32, and the add goes
    // into the product's epilogue. A key added to the value of the same input stays an add of its own
    // (the two products share one step instead); its values are checked here.
    const auto weight = [](const std::string& name, int64_t outputs, uint32_t seed) {
        const std::string shape = "[" + std::to_string(outputs) + ", 256]";
        return "        tensor<fp16, " + shape + "> " + name + " = const()[name = string(\"" + name +
               "\"), val = tensor<fp16, " + shape + ">(" +
               testing::listText(normalValues(static_cast<size_t>(outputs * 256), 0.05f, seed)) + ")];\n";
    };
    const std::string start =
        "        tensor<fp16, [1, 256]> h = mul(x = x, y = fp16(0.5))[name = string(\"h\")];\n";
    const std::vector<Case> cases = {
        {"a residual made by a step",
         start + weight("wo", 256, 21) +
             "        tensor<fp16, [1, 256]> o = linear(weight = wo, x = h)[name = string(\"o\")];\n"
             "        tensor<fp16, [1, 256]> out = add(x = h, y = o)[name = string(\"out\")];\n",
         "out", 2},
        {"a key added to the value of the same input",
         start + weight("wk", 128, 22) + weight("wv", 128, 23) +
             "        tensor<fp16, [1, 128]> k = linear(weight = wk, x = h)[name = string(\"k\")];\n"
             "        tensor<fp16, [1, 128]> v = linear(weight = wv, x = h)[name = string(\"v\")];\n"
             "        tensor<fp16, [1, 128]> out = add(x = k, y = v)[name = string(\"out\")];\n",
         "out", 3},
    };
    const std::vector<NamedInput> inputs = {{"x", testing::f16({1, 256}, normalValues(256, 1.0f, 24))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "program(1.3)\n{\n    func main<ios17>(tensor<fp16, [1, 256]> x) {\n" +
                                 c.body + "    } -> (" + c.outputs + ");\n}\n";
        const auto [plain, fused] = plainAndFused(text);
        // Besides these steps: the input's conversion to fp32 and the result's back to fp16.
        EXPECT_EQ(fused->function("main").stepCount(), c.steps + 2);
        const auto expected = runMain(*plain, inputs).at(0).toFloat32();
        const auto actual = runMain(*fused, inputs).at(0).toFloat32();
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 2e-3f * std::max(1.0f, std::fabs(expected[i]))) << "at " << i;
    }
}

TEST(ProductEpilogue, ASmallWeightOverManyRowsIsPreparedAndTakesItsResidual) {
    // A 64 × 64 weight is below the size worth preparing on its own; over 16,384 rows of fixed shape
    // it is prepared, the silu before it goes into it (on pieces of rows) and the residual add behind
    // it into its epilogue: x + silu(x)·W in one step. Over fewer rows the product stays on OpenBLAS
    // and the silu and the add stay steps of their own.
    for (const int64_t rows : {16384, 4096}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const std::string type = "tensor<fp32, [1, " + std::to_string(rows) + ", 64]>";
        const std::string text =
            "program(1.3)\n{\n    func main<ios17>(" + type + " x) {\n"
            "        tensor<fp32, [64, 64]> w = const()[name = string(\"w\"), val = " + literal({64, 64}, 0.2f, 9) +
            "];\n"
            "        " + type + " a = silu(x = x)[name = string(\"a\")];\n"
            "        " + type + " m = matmul(transpose_x = bool(false), transpose_y = bool(false), x = a, y = w)"
            "[name = string(\"m\")];\n"
            "        " + type + " out = add(x = x, y = m)[name = string(\"out\")];\n"
            "    } -> (out);\n}\n";
        const auto [plain, fused] = plainAndFused(text);
        EXPECT_EQ(fused->function("main").stepCount(), rows >= 16384 ? 1u : 3u);
        const std::vector<NamedInput> inputs = {
            {"x", f32({1, rows, 64}, normalValues(static_cast<size_t>(rows * 64), 1.0f, 10))}};
        const auto expected = runMain(*plain, inputs).at(0);
        const auto actual = runMain(*fused, inputs).at(0);
        const float* a = actual.data<float>();
        const float* e = expected.data<float>();
        for (int64_t i = 0; i < expected.elementCount(); ++i)
            ASSERT_NEAR(a[i], e[i], 1e-4f * std::max(1.0f, std::fabs(e[i]))) << "at " << i;
    }
}

}  // namespace
}  // namespace platform::ml::program
