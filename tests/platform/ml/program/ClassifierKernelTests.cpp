/*
 * Runs the `classify` operation end to end: each test writes a program text, loads it with
 * programFromText and either runs it with runMain or expects loading to fail. A run gives two
 * results in order, a rank-0 label tensor and a float64 tensor holding one probability per class,
 * in class order. Malformed operands, class lists or declared result types must fail at load with
 * the invalidProgram kind. A probability count that is only known at run time is checked when the
 * input arrives and fails with executionFailed.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// A program whose main function classifies its input `p` (declared `inputType`).
std::string classifier(const std::string& inputType, const std::string& labelType,
                       const std::string& dictType, const std::string& classes) {
    // The two results are declared as `label, probs` and returned in that order, so callers read
    // the label at index 0 and the probabilities at index 1; `classes` is pasted in as written,
    // which lets malformed tests put a tensor or a variable there.
    return "program(1.3)\n{\n    func main<ios15>(" + inputType + " p) {\n        " + labelType + " label, " +
           dictType + " probs = classify(classes = " + classes +
           ", probabilities = p)[name = string(\"classify_0\")];\n    } -> (label, probs);\n}\n";
}

// Three string classes and, below, three int64 classes, so both fit inputs of shape [3] or [1, 3].
const std::string kStrings = "list<string, 3>([\"cat\", \"dog\", \"owl\"])";
const std::string kIntegers = "list<int64, 3>([7, -2, 40])";

TEST(ClassifierKernelTest, PicksTheMostProbableClassAndReportsEveryProbability) {
    // A case checks a string label when `label` is non-empty and otherwise compares the int64
    // label with `integer`; `probabilities` holds the values the dictionary must report, index for
    // index.
    struct Case {
        const char* name;
        Tensor input;
        std::string labelType, dictType, classes;
        std::string label;  // for string classes
        int64_t integer;    // for int64 classes
        std::vector<double> probabilities;
    };
    // Worked labels: [0.2, 0.7, 0.1] peaks at index 1, giving "dog"; [0.25, 0.125, 0.625] peaks at
    // index 2, giving 40; the tie 0.4 at indices 0 and 2 goes to index 0, giving 7; with NaN at
    // index 0 the largest remaining value 0.3 is at index 2, giving "owl".
    const std::vector<Case> cases = {
        {"fp32 [1, 3] strings",
         f32({1, 3}, {0.2f, 0.7f, 0.1f}),
         "string",
         "dict<string, fp64>",
         kStrings,
         "dog",
         0,
         {0.2, 0.7, 0.1}},
        {"fp32 [3] 1.0 spelling",
         f32({3}, {0.5f, 0.1f, 0.4f}),
         "tensor<string, []>",
         "dict<tensor<string, []>, tensor<fp64, []>>",
         "list<tensor<string, []>, 3>([\"cat\", \"dog\", \"owl\"])",
         "cat",
         0,
         {0.5, 0.1, 0.4}},
        {"fp16 [3] int64",
         f16({3}, {0.25f, 0.125f, 0.625f}),
         "int64",
         "dict<int64, fp64>",
         kIntegers,
         "",
         40,
         {0.25, 0.125, 0.625}},
        {"ties go to the first class",
         f32({1, 3}, {0.4f, 0.2f, 0.4f}),
         "int64",
         "dict<int64, fp64>",
         kIntegers,
         "",
         7,
         {0.4, 0.2, 0.4}},
        {"NaN never wins",
         f32({3}, {NAN, 0.1f, 0.3f}),
         "string",
         "dict<string, fp64>",
         kStrings,
         "owl",
         0,
         {NAN, 0.1, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // typeOf declares `p` exactly as the input tensor is typed and shaped, so that only the
        // classifier's own checks are under test.
        const auto program = programFromText(classifier(typeOf(c.input), c.labelType, c.dictType, c.classes));
        const auto results = runMain(*program, {{"p", c.input}});
        ASSERT_EQ(results.size(), 2u);
        const Tensor& label = results[0];
        EXPECT_EQ(label.rank(), 0);
        // An empty expected label marks an int64-class case.
        if (!c.label.empty()) {
            ASSERT_EQ(label.dataType(), DataType::string);
            EXPECT_EQ(label.strings().front(), c.label);
        } else {
            ASSERT_EQ(label.dataType(), DataType::int64);
            EXPECT_EQ(label.data<int64_t>()[0], c.integer);
        }
        const Tensor& probabilities = results[1];
        // Whatever dictionary type is declared, the probabilities arrive as a float64 tensor of
        // shape [3].
        ASSERT_EQ(probabilities.dataType(), DataType::float64);
        ASSERT_EQ(probabilities.shape(), (Shape{3}));
        for (size_t i = 0; i < 3; ++i) {
            const double got = probabilities.data<double>()[i];
            // NaN compares unequal to itself, so a NaN entry is checked with isnan rather than
            // EXPECT_EQ.
            if (std::isnan(c.probabilities[i])) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                // fp32 inputs: the exact fp32 value widened; fp16 test values are exact in fp16.
                EXPECT_EQ(got, static_cast<double>(static_cast<float>(c.probabilities[i])));
            }
        }
    }
}

// `p` is a constant, so the result does not depend on `x`: 0.9 at index 1 selects class 4 and both
// probabilities are reported.
TEST(ClassifierKernelTest, ConstantProbabilitiesAreClassifiedAtLoad) {
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [1]> x) {\n"
        "        tensor<fp32, [2]> p = const()[name = string(\"p\"), val = tensor<fp32, [2]>([0.1, 0.9])];\n"
        "        int64 label, dict<int64, fp64> probs = classify(classes = list<int64, 2>([3, 4]), "
        "probabilities = p)[name = string(\"c\")];\n    } -> (label, probs);\n}\n");
    // `x` exists only because main needs a parameter; its value is never read by classify.
    const auto results = runMain(*program, {{"x", f32({1}, {0})}});
    EXPECT_EQ(results.at(0).data<int64_t>()[0], 4);
    EXPECT_EQ(results.at(1).elementCount(), 2);
}

TEST(ClassifierKernelTest, RefusesMalformedClassifiers) {
    struct Case {
        const char* name;
        std::string program;
    };
    // Each case breaks one rule: 4 probabilities for 3 classes, a [2, 3] matrix, a scalar, integer
    // probabilities, classes not a constant list, float classes, no classes, a duplicate class, or
    // a declared label or dictionary type that does not match the classes.
    const std::vector<Case> cases = {
        {"length mismatch", classifier("tensor<fp32, [1, 4]>", "string", "dict<string, fp64>", kStrings)},
        {"not a vector", classifier("tensor<fp32, [2, 3]>", "string", "dict<string, fp64>", kStrings)},
        {"scalar probabilities", classifier("fp32", "string", "dict<string, fp64>", kStrings)},
        {"integer probabilities", classifier("tensor<int32, [3]>", "string", "dict<string, fp64>", kStrings)},
        {"classes as a tensor", classifier("tensor<fp32, [3]>", "string", "dict<string, fp64>",
                                           "tensor<string, [3]>([\"cat\", \"dog\", \"owl\"])")},
        {"classes as a variable", classifier("tensor<fp32, [3]>", "string", "dict<string, fp64>", "p")},
        {"classes of floats",
         classifier("tensor<fp32, [3]>", "string", "dict<string, fp64>", "list<fp32, 3>([1.0, 2.0, 3.0])")},
        {"empty classes",
         classifier("tensor<fp32, [0]>", "string", "dict<string, fp64>", "list<string, 0>([])")},
        {"repeated class",
         classifier("tensor<fp32, [2]>", "string", "dict<string, fp64>", "list<string, 2>([\"a\", \"a\"])")},
        {"label declared int64 for string classes",
         classifier("tensor<fp32, [3]>", "int64", "dict<string, fp64>", kStrings)},
        {"label declared as a vector",
         classifier("tensor<fp32, [3]>", "tensor<string, [1]>", "dict<string, fp64>", kStrings)},
        {"dictionary keyed by the wrong type",
         classifier("tensor<fp32, [3]>", "string", "dict<int64, fp64>", kStrings)},
        {"dictionary of fp32", classifier("tensor<fp32, [3]>", "string", "dict<string, fp32>", kStrings)},
        {"dictionary declared as a tensor",
         classifier("tensor<fp32, [3]>", "string", "tensor<fp64, [3]>", kStrings)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Acceptance is a failure; any ProgramError must be of the invalidProgram kind rather than
        // a run-time kind.
        try {
            (void)programFromText(c.program);
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::invalidProgram) << error.what();
        }
    }
    // One result only: the operation gives two.
    EXPECT_THROW((void)programFromText("program(1.3)\n{\n    func main<ios15>(tensor<fp32, [3]> p) {\n"
                                       "        string label = classify(classes = " +
                                       kStrings +
                                       ", probabilities = p)[name = string(\"c\")];\n"
                                       "    } -> (label);\n}\n"),
                 ProgramError);
}

// With `?` as the second size the length cannot be checked at load, so the same program must run
// with 3 probabilities and refuse 4 when they arrive.
TEST(ClassifierKernelTest, RefusesARunTimeLengthMismatch) {
    const auto program =
        programFromText(classifier("tensor<fp32, [1, ?]>", "string", "dict<string, fp64>", kStrings));
    // 0.8 at index 2 selects "owl".
    EXPECT_EQ(runMain(*program, {{"p", f32({1, 3}, {0.1f, 0.1f, 0.8f})}}).at(0).strings().front(), "owl");
    try {
        (void)runMain(*program, {{"p", f32({1, 4}, {0.1f, 0.1f, 0.7f, 0.1f})}});
        ADD_FAILURE() << "accepted four probabilities for three classes";
    } catch (const ProgramError& error) {
        // The refusal comes at run time, so the kind is executionFailed and the message mentions
        // the classes.
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << error.what();
        EXPECT_NE(std::string(error.what()).find("classes"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace platform::ml::program
