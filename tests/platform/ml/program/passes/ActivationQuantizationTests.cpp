// The plan's choice of how int8 products in the integer arithmetic quantise their activations: two
// passes for a product whose result is added at full weight into the residual stream, one for the
// others, and one quantisation shared by the products that read the same value. Checked by what the
// results show: the error each product's result has against the exact arithmetic, and products of a
// plan that share their activations against the same products planned alone.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using testing::f32;
using testing::normalValues;
using testing::quantisedProductBound;
using testing::relativeL2;

constexpr int64_t kRows = 24, kWidth = 256, kProjection = 96;

/// A constexpr int8 weight `name` of [outputs, kWidth] with one scale per row, random from `seed`.
std::string int8Weight(const std::string& name, int64_t outputs, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-127, 127);
    std::string data, scales, zeros;
    for (int64_t i = 0; i < outputs * kWidth; ++i)
        data += (i > 0 ? ", " : "") + std::to_string(value(random));
    for (int64_t i = 0; i < outputs; ++i) {
        scales += (i > 0 ? ", " : "") + std::to_string(0.0004 * double(1 + (i + seed) % 5));
        zeros += i > 0 ? ", 0" : "0";
    }
    const std::string shape = "[" + std::to_string(outputs) + ", " + std::to_string(kWidth) + "]";
    const std::string rows = "[" + std::to_string(outputs) + "]";
    return "        tensor<fp32, " + shape + "> " + name +
           " = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = string(\"" + name +
           "\"), quantized_data = tensor<int8, " + shape + ">([" + data + "]), scale = tensor<fp32, " + rows +
           ">([" + scales + "]), zero_point = tensor<int8, " + rows + ">([" + zeros + "])];\n";
}

/// A program over x [kRows, kWidth] scaled into s (a value the plan places in its arena, at the same
/// place on every run) that returns `outputs`, computed by `body`.
std::string programText(const std::string& body, const std::string& outputs) {
    const std::string type = "tensor<fp32, [" + std::to_string(kRows) + ", " + std::to_string(kWidth) + "]>";
    return "program(1.3)\n{\n    func main<ios17>(" + type +
           " x) {\n        tensor<fp32, []> half = const()[name = string(\"half\"), val = tensor<fp32, []>(0.5)];\n"
           "        " + type + " s = mul(x = x, y = half)[name = string(\"s\")];\n" + body + "    } -> (" +
           outputs + ");\n}\n";
}

std::string linear(const std::string& name, const std::string& weight, int64_t outputs) {
    return "        tensor<fp32, [" + std::to_string(kRows) + ", " + std::to_string(outputs) + "]> " + name +
           " = linear(weight = " + weight + ", x = s)[name = string(\"" + name + "\")];\n";
}

std::shared_ptr<const LoadedProgram> load(const std::string& text, Int8Arithmetic arithmetic) {
    LoadedProgram::Options options;
    options.int8Arithmetic = arithmetic;
    return LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"test.mil", {}}), options);
}

std::vector<Tensor> run(const LoadedProgram& program, uint32_t seed) {
    const std::vector<Tensor> inputs = {
        f32({kRows, kWidth}, normalValues(static_cast<size_t>(kRows * kWidth), 1.0f, seed))};
    return program.function("main").run(inputs);
}

// Three projections of one value (as attention's q, k and v) returned as they are, and an output
// projection added to that value (a residual): the projections quantise once, and each is what the
// same projection gives planned alone, bit for bit, on every run; the residual's product quantises
// twice. The bounds are those of one pass and of two over the input's rows (quantisedProductBound;
// a quarter of one pass's bound shows that it is taken).
TEST(ActivationQuantization, OnePassAwayFromTheResidualStreamSharedByTheProductsOfAValue) {
    if (!PreparedProduct::integerArithmeticAvailable()) GTEST_SKIP() << "no integer arithmetic here";
    const std::string weights = int8Weight("wq", kProjection, 1) + int8Weight("wk", kProjection, 2) +
                                int8Weight("wv", kProjection, 3) + int8Weight("wo", kWidth, 4);
    const std::string text = programText(
        weights + linear("q", "wq", kProjection) + linear("k", "wk", kProjection) +
            linear("v", "wv", kProjection) + linear("o", "wo", kWidth) +
            "        tensor<fp32, [" + std::to_string(kRows) + ", " + std::to_string(kWidth) +
            "]> r = add(x = s, y = o)[name = string(\"r\")];\n",
        "q, k, v, r");
    const auto integer = load(text, Int8Arithmetic::integer);
    const auto exact = load(text, Int8Arithmetic::exact);
    const char* const projections[] = {"q", "k", "v"};
    std::vector<std::shared_ptr<const LoadedProgram>> alone;
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = projections[i];
        alone.push_back(load(programText(int8Weight("w" + name, kProjection, static_cast<uint32_t>(i + 1)) +
                                             linear(name, "w" + name, kProjection),
                                         name),
                             Int8Arithmetic::integer));
    }
    const int steps = PreparedProduct::activationSteps();
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("input " + std::to_string(seed));
        const auto results = run(*integer, seed);
        const auto expected = run(*exact, seed);
        ASSERT_EQ(results.size(), 4u);
        // s is the input halved (the bounds do not depend on the scale).
        const auto scaled = normalValues(static_cast<size_t>(kRows * kWidth), 1.0f, seed);
        const double onePass = quantisedProductBound(scaled, kWidth, steps, 1);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(projections[i]);
            const auto value = results[i].toFloat32();
            EXPECT_EQ(value, run(*alone[i], seed).front().toFloat32());
            const double error = relativeL2(value, expected[i].toFloat32());
            EXPECT_GT(error, onePass / 4);
            EXPECT_LT(error, onePass);
        }
        // The product's part of r: r − s, against the exact one.
        std::vector<float> product = results[3].toFloat32(), exactProduct = expected[3].toFloat32();
        for (size_t i = 0; i < product.size(); ++i) {
            product[i] -= 0.5f * scaled[i];
            exactProduct[i] -= 0.5f * scaled[i];
        }
        EXPECT_LT(relativeL2(product, exactProduct), quantisedProductBound(scaled, kWidth, steps, 2));
    }
}

// A product followed by an activation or by a scaling before the add, or only returned, takes one
// pass; straight into the add, or through value moves, a linear product or a constant added, two.
TEST(ActivationQuantization, TheChoiceFollowsThePathToTheSum) {
    if (!PreparedProduct::integerArithmeticAvailable()) GTEST_SKIP() << "no integer arithmetic here";
    const std::string rows = std::to_string(kRows), width = std::to_string(kWidth);
    const std::string full = "tensor<fp32, [" + rows + ", " + width + "]>";
    struct Path {
        std::string name;
        std::string after;  // statements from the product's result p to the returned value out
        bool refined;
    };
    const std::vector<Path> paths = {
        {"added", "        " + full + " out = add(x = p, y = s)[name = string(\"out\")];\n", true},
        {"moved, projected, added",
         "        tensor<int32, [2]> shape = const()[name = string(\"shape\"), val = tensor<int32, [2]>([" + width +
             ", " + rows + "])];\n"
             "        tensor<fp32, [" + width + ", " + rows + "]> m = reshape(shape = shape, x = p)[name = string(\"m\")];\n"
             "        tensor<int32, [2]> back = const()[name = string(\"back\"), val = tensor<int32, [2]>([" + rows +
             ", " + width + "])];\n"
             "        " + full + " n = reshape(shape = back, x = m)[name = string(\"n\")];\n" +
             int8Weight("w2", kWidth, 8) +
             "        " + full + " l = linear(weight = w2, x = n)[name = string(\"l\")];\n"
             "        " + full + " out = add(x = s, y = l)[name = string(\"out\")];\n",
         true},
        {"shifted by a constant, then added",
         "        tensor<fp32, []> c = const()[name = string(\"c\"), val = tensor<fp32, []>(0.25)];\n"
             "        " + full + " b = add(x = p, y = c)[name = string(\"b\")];\n"
             "        " + full + " out = add(x = s, y = b)[name = string(\"out\")];\n",
         true},
        {"activated", "        " + full + " out = silu(x = p)[name = string(\"out\")];\n", false},
        {"scaled, then added",
         "        " + full + " h = mul(x = p, y = half)[name = string(\"h\")];\n"
             "        " + full + " out = add(x = h, y = s)[name = string(\"out\")];\n",
         false},
        {"returned", "        " + full + " out = identity(x = p)[name = string(\"out\")];\n", false},
    };
    const auto input = normalValues(static_cast<size_t>(kRows * kWidth), 1.0f, 21);
    const int steps = PreparedProduct::activationSteps();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const std::string text = programText(int8Weight("w", kWidth, 7) + linear("p", "w", kWidth) + path.after,
                                             "p, out");
        // p is returned too: its error is that of the product alone, whatever follows it.
        const auto integer = run(*load(text, Int8Arithmetic::integer), 21);
        const auto exact = run(*load(text, Int8Arithmetic::exact), 21);
        const double error = relativeL2(integer[0].toFloat32(), exact[0].toFloat32());
        if (path.refined) {
            EXPECT_LT(error, quantisedProductBound(input, kWidth, steps, 2));
        } else {
            EXPECT_GT(error, quantisedProductBound(input, kWidth, steps, 1) / 4);
        }
    }
}

}  // namespace
}  // namespace platform::ml::program
