// Key/value caches read where they lie: an attention over fp16 states takes them without widening
// them, attention written as matmul, softmax and matmul over caches cast to fp32 becomes one
// attention reading the fp16 caches, and int8 caches dequantized per tensor are read as codes.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

constexpr int64_t kCacheHeads = 2, kQueryRows = 3, kCachePositions = 37, kHeadWidth = 20;

std::string shapeOf(std::initializer_list<int64_t> sizes) {
    return listText(std::vector<int64_t>(sizes));
}

// An fp16 program (a decoder step as the engines write it) attends with its fp16 query over two fp16
// states: the states are read as they are, so the plan has the two reads, the query's conversion,
// the attention and the result's rounding, and no conversion of either cache.
TEST(StoredCaches, AttentionOverFloat16StatesReadsThemWithoutWidening) {
    const std::string cache = "tensor<fp16, " + shapeOf({1, kCacheHeads, kCachePositions, kHeadWidth}) + ">";
    const std::string rows = "tensor<fp16, " + shapeOf({1, kCacheHeads, kQueryRows, kHeadWidth}) + ">";
    const auto program = programFromText("program(1.3)\n{\n    func main<ios18>(" + rows + " q, state<" + cache +
                                         "> k_cache, state<" + cache + "> v_cache) {\n        " + cache +
                                         " k = read_state(input = k_cache)[name = string(\"rk\")];\n        " +
                                         cache + " v = read_state(input = v_cache)[name = string(\"rv\")];\n        " +
                                         rows +
                                         " out = scaled_dot_product_attention(key = k, query = q, value = v)"
                                         "[name = string(\"a\")];\n    } -> (out);\n}\n");
    const FunctionPlan& plan = program->function("main");
    EXPECT_EQ(plan.stepCount(), 5u);

    const auto qv = roundedToHalf(normalValues(kCacheHeads * kQueryRows * kHeadWidth, 1.0f, 4));
    const auto kv = roundedToHalf(normalValues(kCacheHeads * kCachePositions * kHeadWidth, 1.0f, 5));
    const auto vv = roundedToHalf(normalValues(kCacheHeads * kCachePositions * kHeadWidth, 1.0f, 6));
    std::vector<Tensor> states = {f16({1, kCacheHeads, kCachePositions, kHeadWidth}, kv), f16({1, kCacheHeads, kCachePositions, kHeadWidth}, vv)};
    const auto out = plan.run(std::vector<Tensor>{f16({1, kCacheHeads, kQueryRows, kHeadWidth}, qv)}, states);
    const auto expected = attentionInDouble(qv, kv, vv, kCacheHeads, kQueryRows, kCachePositions, kHeadWidth,
                                             kHeadWidth, 1.0 / std::sqrt(double(kHeadWidth)));
    expectValues(out.at(0), roundedToHalf(expected), 1e-3f);
    EXPECT_EQ(out.at(0).dataType(), DataType::float16);
}

/// What a program of attention written as its parts does with the weights besides weighing the values.
enum class Weights {
    unread,
    returned,  // returned too
    readFirst  // a copy made of them before the values are weighed, returned
};

/// Attention written as its parts over the fp16 caches k_cache and v_cache, cast to fp32 (or the fp32
/// input v when `valueInput`); `scaling` is the statement between the products ("" for none) making
/// `scaled` from `scores`; `axis` the softmax's.
std::string partsProgram(const std::string& scaling, int axis, bool valueInput, Weights weights) {
    const std::string cache = "tensor<fp16, " + shapeOf({1, kCacheHeads, kCachePositions, kHeadWidth}) + ">";
    const std::string wide = "tensor<fp32, " + shapeOf({1, kCacheHeads, kCachePositions, kHeadWidth}) + ">";
    const std::string scores = "tensor<fp32, " + shapeOf({1, kCacheHeads, kQueryRows, kCachePositions}) + ">";
    const std::string rows = "tensor<fp32, " + shapeOf({1, kCacheHeads, kQueryRows, kHeadWidth}) + ">";
    std::string body;
    auto line = [&](const std::string& text) { body += "        " + text + ";\n"; };
    line(cache + " k16 = read_state(input = k_cache)[name = string(\"rk\")]");
    line(wide + " k = cast(dtype = string(\"fp32\"), x = k16)[name = string(\"ck\")]");
    if (!valueInput) {
        line(cache + " v16 = read_state(input = v_cache)[name = string(\"rv\")]");
        line(wide + " v = cast(dtype = string(\"fp32\"), x = v16)[name = string(\"cv\")]");
    }
    line(scores + " scores = matmul(transpose_x = bool(false), transpose_y = bool(true), x = q, y = k)"
                  "[name = string(\"s\")]");
    if (!scaling.empty()) line(scores + " scaled = " + scaling + "[name = string(\"m\")]");
    line(scores + " weights = softmax(axis = int32(" + std::to_string(axis) + "), x = " +
         (scaling.empty() ? "scores" : "scaled") + ")[name = string(\"p\")]");
    if (weights == Weights::readFirst) line(scores + " copied = mul(x = weights, y = fp32(1))[name = string(\"c\")]");
    line(rows + " out = matmul(transpose_x = bool(false), transpose_y = bool(false), x = weights, y = v)"
                "[name = string(\"o\")]");
    const char* extra = weights == Weights::returned ? ", weights" : weights == Weights::readFirst ? ", copied" : "";
    return "program(1.3)\n{\n    func main<ios18>(" + rows + " q" + (valueInput ? ", " + wide + " v" : "") +
           ", state<" + cache + "> k_cache, state<" + cache + "> v_cache) {\n" + body + "    } -> (out" + extra +
           ");\n}\n";
}

// Each form runs as one attention step beside the state reads (the casts, the scores' product, the
// scaling and the softmax gone) and gives what its parts give (the same program with a copy of the
// weights made before they weigh the values, which keeps them apart); forms that must stay apart keep
// every step. A program that returns the weights too has the attention step write them.
TEST(StoredCaches, AttentionWrittenAsItsPartsReadsTheCachesWhereTheyLie) {
    struct Case {
        std::string name, scaling;
        int axis;
        bool valueInput;
        size_t steps;  // 0: as many as apart
    };
    const Case cases[] = {
        {"scaled", "mul(x = scores, y = fp32(0.22))", -1, false, 3},
        {"scale first", "mul(x = fp32(0.5), y = scores)", 3, false, 3},
        {"unscaled", "", -1, false, 3},
        {"value not cached", "mul(x = scores, y = fp32(0.125))", -1, true, 2},
        {"softmax over heads", "mul(x = scores, y = fp32(0.125))", 1, false, 0},
        {"scaled by a tensor", "", -1, false, 0},
        {"masked", "", -1, false, 3},
    };
    const auto qv = normalValues(kCacheHeads * kQueryRows * kHeadWidth, 1.0f, 7);
    const auto kv = normalValues(kCacheHeads * kCachePositions * kHeadWidth, 1.0f, 8);
    const auto vv = normalValues(kCacheHeads * kCachePositions * kHeadWidth, 1.0f, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scaling = c.scaling;
        if (c.name == "scaled by a tensor")
            scaling = "mul(x = scores, y = tensor<fp32, [1, 1, 1, " + std::to_string(kCachePositions) + "]>(" +
                      listText(std::vector<float>(kCachePositions, 0.25f)) + "))";
        if (c.name == "masked") {
            // An additive mask over the key positions, broadcast over heads and query rows.
            std::vector<float> mask;
            for (int64_t j = 0; j < kCachePositions; ++j)
                mask.push_back(j % 3 == 0 ? -30.0f : 0.5f * static_cast<float>(j % 4));
            scaling = "add(x = scores, y = tensor<fp32, [1, 1, 1, " + std::to_string(kCachePositions) + "]>(" +
                      listText(mask) + "))";
        }
        const auto fused = programFromText(partsProgram(scaling, c.axis, c.valueInput, Weights::unread));
        const auto returning = programFromText(partsProgram(scaling, c.axis, c.valueInput, Weights::returned));
        const auto apart = programFromText(partsProgram(scaling, c.axis, c.valueInput, Weights::readFirst));
        const size_t apartSteps = apart->function("main").stepCount();
        EXPECT_EQ(fused->function("main").stepCount(), c.steps ? c.steps : apartSteps - 1);
        EXPECT_EQ(returning->function("main").stepCount(), c.steps ? c.steps : apartSteps - 1);
        if (c.steps != 0) {
            EXPECT_GT(apartSteps, c.steps + 3);
        }
        std::vector<Tensor> inputs = {f32({1, kCacheHeads, kQueryRows, kHeadWidth}, qv)};
        if (c.valueInput) inputs.push_back(f32({1, kCacheHeads, kCachePositions, kHeadWidth}, roundedToHalf(vv)));
        auto run = [&](const LoadedProgram& program) {
            std::vector<Tensor> states = {f16({1, kCacheHeads, kCachePositions, kHeadWidth}, kv),
                                          f16({1, kCacheHeads, kCachePositions, kHeadWidth}, vv)};
            return program.function("main").run(inputs, states);
        };
        const auto expected = run(*apart);
        expectValues(run(*fused).at(0), expected.at(0).toFloat32(), 2e-5f);
        const auto withWeights = run(*returning);
        expectValues(withWeights.at(0), expected.at(0).toFloat32(), 2e-5f);
        expectValues(withWeights.at(1), expected.at(1).toFloat32(), 2e-6f);
    }
}

// int8 caches given as inputs and dequantized per tensor are read as codes by the attention (the
// dequantize steps gone) and give the double-precision attention over (code − zero point)·scale;
// a dequantize by channel, or whose result is read elsewhere, stays.
TEST(StoredCaches, AttentionOverDequantizedInt8CachesReadsTheCodes) {
    const std::string codes = "tensor<int8, " + shapeOf({1, kCacheHeads, kCachePositions, kHeadWidth}) + ">";
    const std::string wide = "tensor<fp32, " + shapeOf({1, kCacheHeads, kCachePositions, kHeadWidth}) + ">";
    const std::string rows = "tensor<fp32, " + shapeOf({1, kCacheHeads, kQueryRows, kHeadWidth}) + ">";
    const std::string channelScale = "tensor<fp32, [" + std::to_string(kHeadWidth) + "]>(" +
                                     listText(std::vector<float>(kHeadWidth, 0.02f)) + ")";
    struct Case {
        std::string name, keyScale, extraResult;
        size_t steps;
    };
    const Case cases[] = {
        {"per tensor", "fp32(0.02)", "", 1},
        {"key by channel", channelScale + ", axis = int32(3)", "", 2},
        {"key returned", "fp32(0.02)", ", k", 2},
    };
    const auto qv = normalValues(kCacheHeads * kQueryRows * kHeadWidth, 1.0f, 10);
    std::vector<float> keyCodes, valueCodes;
    for (int64_t i = 0; i < kCacheHeads * kCachePositions * kHeadWidth; ++i) {
        keyCodes.push_back(static_cast<float>((i * 37) % 256 - 128));
        valueCodes.push_back(static_cast<float>((i * 91 + 17) % 256 - 128));
    }
    auto int8Tensor = [](const std::vector<float>& values) {
        Tensor tensor = Tensor::allocate(DataType::int8, {1, kCacheHeads, kCachePositions, kHeadWidth});
        std::transform(values.begin(), values.end(), tensor.mutableData<int8_t>(),
                       [](float value) { return static_cast<int8_t>(value); });
        return tensor;
    };
    // In double with k = (code − 3)·0.02 and v = (code + 5)·0.03.
    std::vector<double> keys, values;
    for (float code : keyCodes) keys.push_back((code - 3.0) * 0.02);
    for (float code : valueCodes) values.push_back((code + 5.0) * 0.03);
    const auto expected = attentionInDouble(std::vector<double>(qv.begin(), qv.end()), keys, values, kCacheHeads,
                                             kQueryRows, kCachePositions, kHeadWidth, kHeadWidth,
                                             1.0 / std::sqrt(double(kHeadWidth)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = programFromText(
            "program(1.3)\n{\n    func main<ios18>(" + rows + " q, " + codes + " k8, " + codes + " v8) {\n        " +
            wide + " k = dequantize(input = k8, scale = " + c.keyScale +
            ", zero_point = int8(3))[name = string(\"dk\")];\n        " + wide +
            " v = dequantize(input = v8, scale = fp32(0.03), zero_point = int8(-5))[name = string(\"dv\")];\n        " +
            rows + " out = scaled_dot_product_attention(key = k, query = q, value = v)[name = string(\"a\")];\n    } -> (out" +
            c.extraResult + ");\n}\n");
        const FunctionPlan& plan = program->function("main");
        EXPECT_EQ(plan.stepCount(), c.steps);
        const auto out = plan.run(std::vector<Tensor>{f32({1, kCacheHeads, kQueryRows, kHeadWidth}, qv),
                                                      int8Tensor(keyCodes), int8Tensor(valueCodes)});
        expectValues(out.at(0), expected, 2e-5f);
    }
}

}  // namespace
}  // namespace platform::ml::program
