// The pass that holds values typed fp16 as fp32 between the steps that can take them.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Values typed fp16 are computed in fp32 between the program's edges: a cast to fp16 still gives
// exactly the fp16 value, an intermediate keeps fp32 precision (fp16 would lose 0.1 next to 2048),
// and an fp16 result and an fp16 input are real fp16.
TEST(Float16AsFloat32, HoldsFloat16ValuesAsFloat32BetweenCastsInputsAndResults) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [3]> x, tensor<fp16, [3]> h) {
        tensor<fp16, [3]> r = cast(dtype = string("fp16"), x = x)[name = string("r")];
        tensor<fp16, [3]> up = add(x = r, y = fp16(2048))[name = string("up")];
        tensor<fp16, [3]> down = sub(x = up, y = fp16(2048))[name = string("down")];
        tensor<fp32, [3]> wide = cast(dtype = string("fp32"), x = down)[name = string("wide")];
        tensor<fp16, [3]> sum = add(x = h, y = r)[name = string("sum")];
    } -> (r, wide, sum);
}
)");
    const FunctionPlan& main = program->function("main");
    const std::vector<float> x = {0.1f, -0.3f, 1.7f};
    const auto outputs = main.run(std::vector<Tensor>{f32({3}, x), f16({3}, {1.0f, 2.0f, 0.25f})});
    ASSERT_EQ(outputs.size(), 3u);
    std::vector<float> rounded;
    for (float value : x)
        rounded.push_back(halfToFloat(floatToHalf(value)));
    EXPECT_EQ(outputs[0].dataType(), DataType::float16);
    expectValues(outputs[0], rounded, 0.0f);
    EXPECT_EQ(outputs[1].dataType(), DataType::float32);
    expectValues(outputs[1], rounded, 1e-3f);
    EXPECT_EQ(outputs[2].dataType(), DataType::float16);
    std::vector<float> sums;
    for (size_t i = 0; i < 3; ++i)
        sums.push_back(halfToFloat(floatToHalf(std::vector<float>{1.0f, 2.0f, 0.25f}[i] + rounded[i])));
    expectValues(outputs[2], sums, 0.0f);

    // Before iOS17 a weight must have the type of x; an fp16 weight kept compact inside the
    // linear still lets the linear run on the fp32-held x (2048 + 0.1 survives to the sub).
    const auto older = programFromText(R"(program(1.3)
{
    func main<ios16>(tensor<fp16, [1, 2]> x) {
        tensor<fp16, [1, 2]> w = const()[name = string("w"), val = tensor<fp16, [1, 2]>([1, 1])];
        tensor<fp16, [1, 1]> y = linear(weight = w, x = x)[name = string("y")];
        tensor<fp16, [1, 1]> down = sub(x = y, y = fp16(2048))[name = string("down")];
    } -> (down);
}
)");
    const auto down = older->function("main").run(std::vector<Tensor>{f16({1, 2}, {2048.0f, 0.1f})});
    expectValues(down.at(0), {halfToFloat(floatToHalf(0.1f))}, 1e-3f);
}

// A step that is exact on fp16 (relu and the like) runs on a real fp16 value as it is, a block at a
// time, with no conversion steps around it; its result is exactly the widened step's. A long run
// with infinities, NaN and subnormal halves, ending inside a block; then a step that rounds stays
// widened after it.
TEST(Float16AsFloat32, ExactStepsOnRealFloat16ValuesStayFloat16) {
    const int64_t n = 3 * (int64_t{1} << 17) + 517;  // parallel runs are 2^17 elements
    std::vector<float> x = normalValues(static_cast<size_t>(n), 4.0f, 11);
    const std::vector<float> special = {INFINITY, -INFINITY, NAN, 6e-8f, -6e-8f, 1e-5f, 65504.0f, 6.5f, -0.0f};
    for (size_t i = 0; i < special.size(); ++i)
        x[static_cast<size_t>(n) - 2 - i * 997] = special[i];
    x.back() = -1.5f;
    x = roundedToHalf(x);
    const std::string type = "tensor<fp16, [" + std::to_string(n) + "]>";
    const std::vector<std::pair<std::string, std::function<float(float)>>> cases = {
        {"relu", [](float v) { return v > 0 ? v : 0.0f; }},
        {"relu6", [](float v) { return std::min(v > 0 ? v : 0.0f, 6.0f); }},
        {"abs", [](float v) { return std::fabs(v); }},
        {"floor", [](float v) { return std::floor(v); }},
    };
    for (const auto& [operation, formula] : cases) {
        SCOPED_TRACE(operation);
        const auto program = programFromText("program(1.3)\n{\n    func main<ios17>(" + type + " x) {\n        " +
                                             type + " y = " + operation + "(x = x)[name = string(\"y\")];\n" +
                                             "    } -> (y);\n}\n");
        const FunctionPlan& main = program->function("main");
        EXPECT_EQ(main.stepCount(), 1u);
        const auto outputs = main.run(std::vector<Tensor>{f16({n}, x)});
        ASSERT_EQ(outputs.at(0).dataType(), DataType::float16);
        const auto actual = outputs.at(0).toFloat32();
        ASSERT_EQ(actual.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const float expected = formula(x[i]);
            ASSERT_TRUE(actual[i] == expected || (std::isnan(actual[i]) && std::isnan(expected)))
                << "at " << i << ": " << actual[i] << " for " << expected << " from " << x[i];
        }
    }
    // relu then steps that round: the sum keeps fp32 precision between them.
    const auto chain = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp16, [3]> h) {
        tensor<fp16, [3]> r = relu(x = h)[name = string("r")];
        tensor<fp16, [3]> up = add(x = r, y = fp16(2048))[name = string("up")];
        tensor<fp16, [3]> down = sub(x = up, y = fp16(2048))[name = string("down")];
    } -> (down);
}
)");
    const auto down = chain->function("main").run(std::vector<Tensor>{f16({3}, {0.1f, -1.0f, 0.3f})});
    expectValues(down.at(0), {halfToFloat(floatToHalf(0.1f)), 0.0f, halfToFloat(floatToHalf(0.3f))}, 1e-3f);
}

}  // namespace
}  // namespace platform::ml::program
