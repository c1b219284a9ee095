#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/Tensor.hpp"

/// Helpers for the interpreter tests: programs from text, single-operation
/// programs, tensors from values and comparisons with tolerance.
namespace platform::ml::program::testing {

struct NamedInput {
    std::string name;
    Tensor tensor;
};

inline std::shared_ptr<const LoadedProgram> programFromText(const std::string& text) {
    return LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"test.mil", {}}));
}

inline std::string typeOf(const Tensor& tensor) {
    return toString(Type::tensor(tensor.dataType(), tensor.shape()));
}

/// A program whose main function takes `inputs` and returns one result, declared
/// `resultType`, computed by `call` (an operation call with its arguments).
inline std::string singleOperation(const std::string& opset, const std::vector<NamedInput>& inputs,
                                   const std::string& resultType, const std::string& call) {
    std::string parameters;
    for (const auto& input : inputs) {
        if (!parameters.empty()) parameters += ", ";
        parameters += typeOf(input.tensor) + " " + input.name;
    }
    return "program(1.3)\n{\n    func main<" + opset + ">(" + parameters + ") {\n        " + resultType +
           " out = " + call + "[name = string(\"op\")];\n    } -> (out);\n}\n";
}

/// The ProgramError that `action` throws; a test failure (and an invalidInput error) when it throws none.
inline ProgramError errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProgramError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return ProgramError::invalidInput("no error");
}

inline std::vector<Tensor> runMain(const LoadedProgram& program, const std::vector<NamedInput>& inputs) {
    std::vector<Tensor> tensors;
    for (const auto& input : inputs)
        tensors.push_back(input.tensor);
    return program.function("main").run(tensors);
}

/// Runs a single-operation program and returns its result.
inline Tensor runOperation(const std::string& opset, const std::vector<NamedInput>& inputs,
                           const std::string& resultType, const std::string& call) {
    const auto program = programFromText(singleOperation(opset, inputs, resultType, call));
    return runMain(*program, inputs).at(0);
}

inline Tensor f32(Shape shape, std::vector<float> values) {
    return Tensor::fromFloat32(std::move(shape), values);
}

inline Tensor f16(Shape shape, std::vector<float> values) {
    return Tensor::fromFloat32AsFloat16(std::move(shape), values);
}

inline Tensor i32(Shape shape, std::vector<int32_t> values) {
    return Tensor::fromInt32(std::move(shape), values);
}

inline Tensor booleans(Shape shape, std::vector<uint8_t> values) {
    Tensor tensor = Tensor::allocate(DataType::boolean, std::move(shape));
    std::copy(values.begin(), values.end(), tensor.mutableData<uint8_t>());
    return tensor;
}

/// "[a, b, c]": values in the bracketed form of tensor literals, each written by `text`.
template <typename T, typename Text>
std::string listText(const std::vector<T>& values, Text text) {
    std::string result = "[";
    for (size_t i = 0; i < values.size(); ++i)
        result += (i ? ", " : "") + text(values[i]);
    return result + "]";
}

/// listText with each value written by std::to_string.
template <typename T>
std::string listText(const std::vector<T>& values) {
    return listText(values, [](const T& value) { return std::to_string(value); });
}

/// 0, 1, ..., count - 1.
inline std::vector<int32_t> arange(int32_t count) {
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = i;
    return values;
}

/// Values 0.1·(i+1)·(−1)^i … of a shape, deterministic test data.
inline std::vector<float> ramp(int64_t count, float scale = 0.1f) {
    std::vector<float> values(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = scale * static_cast<float>((i * 7) % 13 - 6);
    return values;
}

/// Normally distributed values (mean 0, deviation `scale`) from a seed.
inline std::vector<float> normalValues(size_t count, float scale, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& value : values)
        value = normal(random);
    return values;
}

/// ‖value − reference‖ / ‖reference‖.
inline double relativeL2(const std::vector<float>& value, const std::vector<float>& reference) {
    double error = 0, norm = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        error += (double(value[i]) - reference[i]) * (double(value[i]) - reference[i]);
        norm += double(reference[i]) * reference[i];
    }
    return std::sqrt(error / norm);
}

/// The most relative L2 error products by a weight of random values (independent of x) can have when
/// their activations x, rows of `depth` values, are quantised per row with a zero point in `passes`
/// passes of `steps` steps each (the integer int8 arithmetic). A pass leaves each value within half a
/// step of itself, and a second pass quantises the first one's errors, whose range is at most a step,
/// so a row of range R (zero included) ends within R / (2·steps^passes) of each value. Against random
/// weights, errors add up as the values do: each row's results are off by at most that over the row's
/// RMS, relatively. (Errors spread evenly over a step give about 0.58 of the bound.)
inline double quantisedProductBound(const std::vector<float>& x, int64_t depth, int steps, int passes) {
    double worst = 0;
    for (size_t begin = 0; begin + static_cast<size_t>(depth) <= x.size();
         begin += static_cast<size_t>(depth)) {
        double lowest = 0, highest = 0, squares = 0;
        for (size_t i = begin; i < begin + static_cast<size_t>(depth); ++i) {
            lowest = std::min(lowest, double(x[i]));
            highest = std::max(highest, double(x[i]));
            squares += double(x[i]) * x[i];
        }
        if (squares > 0)
            worst = std::max(worst, (highest - lowest) / std::sqrt(squares / static_cast<double>(depth)));
    }
    return worst / (2.0 * std::pow(double(steps), passes));
}

/// fp32 values rounded through fp16 (what an fp16 input holds).
inline std::vector<float> roundedToHalf(const std::vector<float>& values) {
    std::vector<float> rounded;
    for (float value : values)
        rounded.push_back(halfToFloat(floatToHalf(value)));
    return rounded;
}

inline void expectValues(const Tensor& tensor, const std::vector<float>& expected, float tolerance = 1e-5f) {
    const auto actual = tensor.toFloat32();
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "at " << i;
            continue;
        }
        const float bound = tolerance * std::max(1.0f, std::fabs(expected[i]));
        EXPECT_NEAR(actual[i], expected[i], bound) << "at " << i;
    }
}

inline void expectIntegers(const Tensor& tensor, const std::vector<int64_t>& expected) {
    ASSERT_EQ(tensor.elementCount(), static_cast<int64_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(tensor.elementAsInt64(static_cast<int64_t>(i)), expected[i]) << "at " << i;
}

}  // namespace platform::ml::program::testing
