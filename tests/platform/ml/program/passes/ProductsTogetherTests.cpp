// Products of a few rows that read the same value (a decoder step's q, k and v; gate and up) run as
// one step (the plan's step count shows it) and give bit for bit what the same products give apart:
// each reading a copy of the value of its own, which keeps them apart. Products whose inputs differ,
// one that reads another's result or a value made between them, products of many rows and weights of
// different forms stay apart. The values read after the step live until their last reader.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

constexpr int64_t kDepth = 128;

enum class Form { fp16, fp32, int8 };

std::string shapeText(int64_t rows, int64_t columns) {
    return "[" + std::to_string(rows) + ", " + std::to_string(columns) + "]";
}

/// A constant weight `name` of [outputs, kDepth] in `form`, random from `seed`.
std::string weight(Form form, const std::string& name, int64_t outputs, uint32_t seed) {
    const std::string shape = shapeText(outputs, kDepth);
    if (form == Form::int8) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(-127, 127);
        std::vector<int32_t> data, zeros(static_cast<size_t>(outputs), 0);
        std::vector<float> scales;
        for (int64_t i = 0; i < outputs * kDepth; ++i)
            data.push_back(value(random));
        for (int64_t i = 0; i < outputs; ++i)
            scales.push_back(0.0004f * static_cast<float>(1 + i % 5));
        const std::string rows = "[" + std::to_string(outputs) + "]";
        return "        tensor<fp32, " + shape + "> " + name +
               " = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = string(\"" + name +
               "\"), quantized_data = tensor<int8, " + shape + ">(" + listText(data) +
               "), scale = tensor<fp32, " + rows + ">(" + listText(scales) + "), zero_point = tensor<int8, " +
               rows + ">(" + listText(zeros) + ")];\n";
    }
    const std::string type = form == Form::fp16 ? "fp16" : "fp32";
    const auto values = normalValues(static_cast<size_t>(outputs * kDepth), 0.1f, seed);
    return "        tensor<" + type + ", " + shape + "> " + name + " = const()[name = string(\"" + name +
           "\"), val = tensor<" + type + ", " + shape + ">(" + listText(values) + ")];\n";
}

struct Case {
    std::string name;
    int64_t rows;
    /// The products and what else the function does over x [rows, kDepth], where `{s}` stands for
    /// the value the products read; `{rows}` for the row count.
    std::string body;
    std::string outputs;
    size_t steps;  // of the function as planned
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

/// The case's program; `apart`, each product reading a copy of s of its own.
std::string program(const Case& c, bool apart) {
    const std::string type = "tensor<fp32, " + shapeText(c.rows, kDepth) + ">";
    std::string body = replaced(c.body, "{rows}", std::to_string(c.rows));
    std::string copies;
    int copy = 0;
    for (size_t at = body.find("{s}"); at != std::string::npos; at = body.find("{s}", at)) {
        const std::string name = apart ? "s" + std::to_string(++copy) : "s";
        body.replace(at, 3, name);
        if (apart)
            copies += "        " + type + " " + name + " = mul(x = x, y = half)[name = string(\"" + name +
                      "\")];\n";
    }
    return "program(1.3)\n{\n    func main<ios17>(" + type +
           " x) {\n        tensor<fp32, []> half = const()[name = string(\"half\"), val = tensor<fp32, "
           "[]>(0.5)];\n" +
           (apart ? copies : "        " + type + " s = mul(x = x, y = half)[name = string(\"s\")];\n") +
           body + "    } -> (" + c.outputs + ");\n}\n";
}

std::string linear(const std::string& name, int64_t outputs, const std::string& w, const std::string& x,
                   const std::string& extra = "") {
    return "        tensor<fp32, [{rows}, " + std::to_string(outputs) + "]> " + name + " = linear(" + extra +
           "weight = " + w + ", x = " + x + ")[name = string(\"" + name + "\")];\n";
}

std::string elementwise(const std::string& name, int64_t outputs, const std::string& expression) {
    return "        tensor<fp32, [{rows}, " + std::to_string(outputs) + "]> " + name + " = " + expression +
           "[name = string(\"" + name + "\")];\n";
}

std::vector<Case> cases() {
    const std::string qkv16 = weight(Form::fp16, "wq", 256, 1) + weight(Form::fp16, "wk", 128, 2) +
                              weight(Form::fp16, "wv", 192, 3);
    return {
        {"q, k and v of one value, fp16 weights, read after the step in turn", 1,
         qkv16 + linear("q", 256, "wq", "{s}") + linear("k", 128, "wk", "{s}") +
             linear("v", 192, "wv", "{s}") + elementwise("qq", 256, "mul(x = q, y = q)") +
             elementwise("kk", 128, "mul(x = k, y = k)"),
         "qq, kk, v", 4},
        {"gate with its bias and activation, and up, int8 weights, three rows", 3,
         weight(Form::int8, "wg", 200, 4) + weight(Form::int8, "wu", 200, 5) +
             "        tensor<fp32, [200]> bg = const()[name = string(\"bg\"), val = tensor<fp32, [200]>(" +
             listText(normalValues(200, 0.5f, 6)) + ")];\n" +
             linear("gate", 200, "wg", "{s}", "bias = bg, ") + elementwise("g", 200, "silu(x = gate)") +
             linear("up", 200, "wu", "{s}") + elementwise("h", 200, "mul(x = g, y = up)"),
         "h", 3},
        {"fp32 weights, four rows", 4,
         weight(Form::fp32, "wa", 192, 7) + weight(Form::fp32, "wb", 128, 8) + linear("a", 192, "wa", "{s}") +
             linear("b", 128, "wb", "{s}"),
         "a, b", 2},
        {"a residual made between them keeps its product apart", 2,
         qkv16 + weight(Form::fp16, "wr", kDepth, 9) + linear("q", 256, "wq", "{s}") +
             elementwise("t", kDepth, "mul(x = x, y = x)") + linear("r", kDepth, "wr", "{s}") +
             elementwise("rt", kDepth, "add(x = r, y = t)") + linear("v", 192, "wv", "{s}"),
         "q, rt, v", 4},
        {"k reads q's result: apart", 1,
         weight(Form::fp16, "wq", kDepth, 1) + weight(Form::fp16, "wk", 128, 2) +
             linear("q", kDepth, "wq", "{s}") + linear("k", 128, "wk", "q"),
         "k", 3},
        {"two values: apart", 1, qkv16 + linear("q", 256, "wq", "{s}") + linear("k", 128, "wk", "x"), "q, k",
         3},
        {"many rows: apart", 24, qkv16 + linear("q", 256, "wq", "{s}") + linear("k", 128, "wk", "{s}"),
         "q, k", 3},
        {"weights of two forms: apart", 1,
         weight(Form::fp16, "wa", 192, 7) + weight(Form::fp32, "wb", 128, 8) + linear("a", 192, "wa", "{s}") +
             linear("b", 128, "wb", "{s}"),
         "a, b", 3},
    };
}

TEST(ProductsTogether, ProductsOfOneValueRunAsOneStepAndGiveWhatTheyGiveApart) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto together = programFromText(program(c, false));
        const auto apart = programFromText(program(c, true));
        EXPECT_EQ(together->function("main").stepCount(), c.steps);
        for (uint32_t seed : {1u, 2u}) {
            const std::vector<NamedInput> inputs = {
                {"x", f32({c.rows, kDepth}, normalValues(static_cast<size_t>(c.rows * kDepth), 1.0f, seed))}};
            const auto got = runMain(*together, inputs);
            const auto expected = runMain(*apart, inputs);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(got[k].toFloat32(), expected[k].toFloat32())
                    << "result " << k << ", input " << seed;
        }
    }
}

}  // namespace
}  // namespace platform::ml::program
