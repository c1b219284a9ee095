/*
 * Tests that build a program from text, or load one from a bundle written to a temporary folder,
 * then fetch a function plan by name and check what it reports and computes. They cover the
 * function's signature, how run checks inputs against it, which statements are refused at load
 * time, constant folding, weights and compressed constants read from the bundle, state updates
 * made in statement order, and one plan running on several threads at once. Each test runs the
 * plan with positional or named tensors and compares the outputs with values worked out by hand.
 * Failures are checked through the ProgramError kind, subject and, where given, its source
 * location.
 */
#include <gtest/gtest.h>
#include <thread>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

TEST(FunctionPlanTest, RunsAProgramAndDescribesItsSignature) {
    // The function returns scaled twice plus an input, so outputs can repeat a value or pass an
    // input through unchanged.
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [1, 4]> x, tensor<fp32, [1, 4]> y) {
        tensor<fp32, [1, 4]> sum = add(x = x, y = y)[name = string("sum")];
        tensor<fp32, [1, 4]> act = relu(x = sum)[name = string("act")];
        fp32 half = const()[name = string("half"), val = fp32(0.5)];
        tensor<fp32, [1, 4]> scaled = mul(x = act, y = half)[name = string("scaled")];
    } -> (scaled, x, scaled);
}
)");
    const FunctionPlan& main = program->function("main");
    ASSERT_EQ(main.inputs().size(), 2u);
    EXPECT_EQ(main.inputs()[1].name, "y");
    ASSERT_EQ(main.outputs().size(), 3u);
    EXPECT_EQ(main.outputs()[0].name, "scaled");
    EXPECT_EQ(main.outputs()[0].type, Type::tensor(DataType::float32, {1, 4}));

    // Positional inputs follow the signature's order, x then y. Traced: sum = {2, -1, 4, -3}, relu
    // gives {2, 0, 4, 0}, and halving gives {1, 0, 2, 0}.
    const auto outputs =
        main.run(std::vector<Tensor>{f32({1, 4}, {1, -2, 3, -4}), f32({1, 4}, {1, 1, 1, 1})});
    ASSERT_EQ(outputs.size(), 3u);
    expectValues(outputs[0], {1, 0, 2, 0});
    expectValues(outputs[1], {1, -2, 3, -4});
    // Compares pointers, not values: both entries for the repeated output share one storage.
    EXPECT_EQ(outputs[2].rawData(), outputs[0].rawData());

    // Named run: x = 2 and y = 0 give sum 2, relu 2, scaled 1. Results come back keyed by output
    // name.
    const auto named = main.run(
        FunctionPlan::NamedTensors{{"x", f32({1, 4}, {2, 2, 2, 2})}, {"y", f32({1, 4}, {0, 0, 0, 0})}});
    expectValues(named.at("scaled"), {1, 1, 1, 1});
    EXPECT_EQ(program->defaultFunctionName(), "main");
}

// The second dimension is declared "?", so any size fits there, zero included; the first must be
// exactly 2.
TEST(FunctionPlanTest, ChecksInputsAgainstTheSignature) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [2, ?]> x) {
        tensor<fp32, [2, ?]> y = relu(x = x)[name = string("r")];
    } -> (y);
}
)");
    const FunctionPlan& main = program->function("main");
    // A 2x3 input fits [2, ?], and the relu output takes the run-time shape.
    EXPECT_EQ(main.run(std::vector<Tensor>{f32({2, 3}, ramp(6))}).at(0).shape(), (Shape{2, 3}));
    // A zero-sized dimension is accepted and gives an empty output rather than an error.
    EXPECT_EQ(main.run(std::vector<Tensor>{f32({2, 0}, {})}).at(0).elementCount(), 0);
    using Kind = ProgramError::Kind;
    // Fails because the first dimension is 3 where the signature fixes 2.
    EXPECT_EQ(errorOf([&] {
                  main.run(std::vector<Tensor>{f32({3, 3}, ramp(9))});
              }).kind(),
              Kind::invalidInput);
    // Right shape but fp16 where fp32 is declared.
    EXPECT_EQ(errorOf([&] {
                  main.run(std::vector<Tensor>{f16({2, 3}, ramp(6))});
              }).kind(),
              Kind::invalidInput);
    // A rank-1 tensor does not match the rank-2 signature even though it holds 6 elements.
    EXPECT_EQ(errorOf([&] { main.run(std::vector<Tensor>{f32({6}, ramp(6))}); }).kind(), Kind::invalidInput);
    EXPECT_EQ(errorOf([&] { main.run(std::vector<Tensor>{}); }).kind(), Kind::invalidInput);
    EXPECT_EQ(errorOf([&] {
                  // Only an unknown name is given, so x is missing.
                  main.run(FunctionPlan::NamedTensors{{"z", f32({2, 1}, {1, 2})}});
              }).kind(),
              Kind::invalidInput);
    // Asking for a function the program lacks also reports invalidInput.
    EXPECT_EQ(errorOf([&] { program->function("other"); }).kind(), Kind::invalidInput);
}

// One rejected statement: the text placed in main's body, the error kind expected at load, and the
// subject the error must name.
struct PlanErrorCase {
    std::string statements;
    ProgramError::Kind kind;
    std::string subject;
};

TEST(FunctionPlanTest, RefusesOperationsItCannotRunOrThatDoNotFit) {
    using Kind = ProgramError::Kind;
    // Cases, in order: an unknown operation; a declared shape or element type that disagrees with
    // relu's input; an int32 scalar added to an fp32 tensor; a wrong argument name; fill_like
    // given only ref_tensor; two results from relu; an axis of 3 for a rank-1 input; and an axis
    // given by a tensor argument. Every case except the first names the subject as function.result
    // (operation).
    const std::vector<PlanErrorCase> cases = {
        {"tensor<fp32, [2]> y = frobnicate(x = x)[name = string(\"f\")];", Kind::unsupportedOperation,
         "frobnicate"},
        {"tensor<fp32, [3]> y = relu(x = x)[name = string(\"r\")];", Kind::invalidProgram, "main.y (relu)"},
        {"tensor<fp16, [2]> y = relu(x = x)[name = string(\"r\")];", Kind::invalidProgram, "main.y (relu)"},
        {"tensor<fp32, [2]> y = add(x = x, y = int32(1))[name = string(\"a\")];", Kind::invalidProgram,
         "main.y (add)"},
        {"tensor<fp32, [2]> y = relu(y = x)[name = string(\"r\")];", Kind::invalidProgram, "main.y (relu)"},
        {"tensor<fp32, [2]> y = fill_like(ref_tensor = x)[name = string(\"f\")];", Kind::invalidProgram,
         "main.y (fill_like)"},
        {"tensor<fp32, [2]> y, tensor<fp32, [2]> z = relu(x = x)[name = string(\"r\")];",
         Kind::invalidProgram, "main.y (relu)"},
        {"tensor<fp32, [2]> y = softmax(axis = int32(3), x = x)[name = string(\"s\")];", Kind::invalidProgram,
         "main.y (softmax)"},
        {"tensor<fp32, [2]> y = softmax(axis = x, x = x)[name = string(\"s\")];", Kind::invalidProgram,
         "main.y (softmax)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.statements);
        const std::string text = "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [2]> x) {\n        " +
                                 testCase.statements + "\n    } -> (x);\n}\n";
        try {
            programFromText(text);
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), testCase.kind) << error.what();
            EXPECT_EQ(error.subject(), testCase.subject) << error.what();
            // Unknown operations are checked by message alone; all other kinds must also carry a
            // location.
            if (testCase.kind == Kind::unsupportedOperation) {
                EXPECT_EQ(std::string(error.what()), "unsupported operation frobnicate");
            } else {
                ASSERT_TRUE(error.location().has_value()) << error.what();
                EXPECT_EQ(error.location()->line, 4u);
            }
        }
    }
}

TEST(FunctionPlanTest, ComputesConstantsOnceAndChecksDataDependentShapesWhenRun) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<int32, [?]> n) {
        tensor<int32, [2]> shape = const()[name = string("s"), val = tensor<int32, [2]>([2, 3])];
        tensor<fp32, [2, 3]> ones = fill(shape = shape, value = fp32(1))[name = string("f")];
        tensor<int32, [3]> range = range_1d(end = int32(3), start = int32(0), step = int32(1))[name = string("r")];
        tensor<int32, [4]> dynamic = reshape(shape = tensor<int32, [1]>([-1]), x = n)[name = string("d")];
    } -> (ones, range, dynamic);
}
)");
    const FunctionPlan& main = program->function("main");
    const auto first = main.run(std::vector<Tensor>{i32({4}, {1, 2, 3, 4})});
    // The second run feeds different values so that constants can be told apart from
    // input-dependent results.
    const auto second = main.run(std::vector<Tensor>{i32({4}, {5, 6, 7, 8})});
    expectValues(first[0], {1, 1, 1, 1, 1, 1});
    // The same pointer on both runs shows that fill was computed once and its tensor shared, not
    // rebuilt per run.
    EXPECT_EQ(first[0].rawData(), second[0].rawData());  // folded at load
    expectIntegers(first[1], {0, 1, 2});
    expectIntegers(second[2], {5, 6, 7, 8});
    try {
        // Five elements reshape to [5], which disagrees with the declared [4]. This is found only
        // at run time, so the kind is executionFailed with the statement as subject.
        main.run(std::vector<Tensor>{i32({5}, {1, 2, 3, 4, 5})});
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << error.what();
        EXPECT_EQ(error.subject(), "main.dynamic (reshape)");
    }
}

TEST(FunctionPlanTest, ReadsWeightsAndExpandsCompressedConstantsFromABundle) {
    TemporaryDirectory folder;
    MlBundleWriter writer(folder / "m.mlmodelc");
    const std::vector<float> weight = {0.5f, -1.0f, 2.0f, 0.25f, 1.5f, -0.75f};  // [3, 2]
    // The returned offset locates the stored values inside the bundle, and blobValue uses it to
    // point the const at them.
    const uint64_t weightOffset = writer.addFloat16(weight);
    const std::vector<int8_t> quantized = {-3, 0, 5, 8};
    const uint64_t quantizedOffset = writer.addInt8(quantized);
    writer.write(R"(program(1.0)
{
    func main<ios16>(tensor<fp16, [2, 2]> x) {
        tensor<fp16, [3, 2]> w = const()[name = tensor<string, []>("w"), val = )" +
                 MlBundleWriter::blobValue("tensor<fp16, [3, 2]>", weightOffset, false) + R"(];
        tensor<fp16, [3]> b = const()[name = tensor<string, []>("b"), val = tensor<fp16, [3]>([0x1p0, 0x0p+0, -0x1p-1])];
        tensor<fp16, [2, 3]> y = linear(bias = b, weight = w, x = x)[name = tensor<string, []>("l")];
        tensor<fp32, [2, 2]> q = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = tensor<string, []>("q"), quantized_data = )" +
                 MlBundleWriter::blobValue("tensor<int8, [2, 2]>", quantizedOffset, false) +
                 R"(, scale = tensor<fp32, [2]>([0x1p-1, 0x1p1]), zero_point = tensor<int8, []>(1)];
        tensor<fp32, [2, 2]> c = constexpr_cast()[name = tensor<string, []>("c"), output_dtype = tensor<string, []>("fp32"), source_val = tensor<fp16, [2, 2]>([[0x1p0, 0x1p1], [0x1.8p1, -0x1p2]])];
    } -> (y, q, c);
}
)");
    const auto program = LoadedProgram::load(writer.root());
    // x is [[1, 2], [-1, 0.5]], laid out row by row.
    const auto x = f16({2, 2}, {1, 2, -1, 0.5f});
    const auto outputs = program->function("main").run(std::vector<Tensor>{x});
    ASSERT_EQ(outputs[0].dataType(), DataType::float16);
    // The weights are stored as fp16, so the expected values use them rounded to half precision.
    const auto w = roundedToHalf(weight);
    const std::vector<float> bias = {1, 0, -0.5f};
    const std::vector<float> in = {1, 2, -1, 0.5f};
    std::vector<float> expected;
    // linear computes y[r][o] = x[r][0]*w[o][0] + x[r][1]*w[o][1] + b[o], with w holding one row
    // per output. Row 0, output 0: 1*0.5 + 2*(-1) + 1 = -0.5.
    for (int r = 0; r < 2; ++r)
        for (int o = 0; o < 3; ++o)
            expected.push_back(in[r * 2] * w[o * 2] + in[r * 2 + 1] * w[o * 2 + 1] + bias[o]);
    // The tolerance absorbs the fp16 rounding of the result.
    expectValues(outputs[0], expected, 2e-3f);
    // Dequantization uses one scale per row along axis 0 (0.5, then 2) and zero point 1: (q - 1) *
    // scale, e.g. (5 - 1) * 2 = 8.
    expectValues(outputs[1], {0.5f * (-3 - 1), 0.5f * (0 - 1), 2.0f * (5 - 1), 2.0f * (8 - 1)});
    // constexpr_cast widens the fp16 literal to fp32, and the values are unchanged.
    expectValues(outputs[2], {1, 2, 3, -4});
}

TEST(FunctionPlanTest, ReadsAndWritesStatesInStatementOrder) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [2]> x, state<tensor<fp16, [2]>> total) {
        tensor<fp16, [2]> before = read_state(input = total)[name = string("r")];
        tensor<fp16, [2]> sum = add(x = before, y = x)[name = string("a")];
        write_state(data = sum, input = total)[name = string("w")];
        tensor<fp16, [2]> after = read_state(input = total)[name = string("r2")];
    } -> (before, after);
}
)");
    const FunctionPlan& main = program->function("main");
    // The state argument is listed apart from ordinary inputs, and only the state is passed as the
    // second argument to run.
    ASSERT_EQ(main.states().size(), 1u);
    EXPECT_EQ(main.states()[0].name, "total");
    std::vector<Tensor> states{Tensor::zeros(DataType::float16, {2})};
    // Keeps the state's buffer address to show afterwards that run wrote into it rather than
    // replacing the tensor.
    const void* storage = states[0].rawData();
    // Each step adds {1, 2} to the total. before reads it ahead of the write and after reads it
    // behind, so step 3 gives before {2, 4} and after {3, 6}.
    for (int step = 1; step <= 3; ++step) {
        const auto outputs = main.run(std::vector<Tensor>{f16({2}, {1, 2})}, states);
        expectValues(outputs[0], {static_cast<float>(step - 1), static_cast<float>(2 * (step - 1))});
        expectValues(outputs[1], {static_cast<float>(step), static_cast<float>(2 * step)});
    }
    EXPECT_EQ(states[0].rawData(), storage);  // written in place
    expectValues(states[0], {3, 6});
}

TEST(FunctionPlanTest, OneProgramRunsOnSeveralThreadsAtOnce) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [16, 32]> x, tensor<fp32, [32, 8]> w) {
        tensor<fp32, [16, 8]> y = matmul(transpose_x = bool(false), transpose_y = bool(false), x = x, y = w)[name = string("m")];
        tensor<fp32, [16, 8]> z = tanh(x = y)[name = string("t")];
        tensor<fp32, [8]> s = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = z)[name = string("s")];
    } -> (s);
}
)");
    const FunctionPlan& main = program->function("main");
    // Each thread gets its own x (a ramp step that differs per thread) and a shared w, so a mix-up
    // between threads would change results.
    auto inputsFor = [](int thread) {
        std::vector<float> x = ramp(16 * 32, 0.01f * static_cast<float>(thread + 1));
        return std::vector<Tensor>{f32({16, 32}, x), f32({32, 8}, ramp(32 * 8, 0.02f))};
    };
    // Reference results come from serial runs before any thread starts.
    std::vector<std::vector<float>> expected;
    for (int thread = 0; thread < 4; ++thread)
        expected.push_back(main.run(inputsFor(thread)).at(0).toFloat32());
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    // Four threads each run the plan 50 times and compare exactly with the serial result. Each
    // thread writes only its own mismatch slot, so the counter vector needs no lock.
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            const auto inputs = inputsFor(thread);
            for (int round = 0; round < 50; ++round)
                if (main.run(inputs).at(0).toFloat32() != expected[static_cast<size_t>(thread)])
                    ++mismatches[static_cast<size_t>(thread)];
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Every thread must end with zero mismatches.
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace platform::ml::program
