/*
 * Checks that the validator accepts a program with nested cond blocks, pass-through outputs and
 * state reads and writes. It also checks that it refuses programs with undefined, late, duplicate,
 * shadowing or wrongly typed names, or too-large tensors. Each refusal must be a ProgramError of
 * kind invalidProgram whose subject and line point at the offending item. Most texts are built by
 * wrapping a body in a single main function, then parsed and validated.
 */
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramValidator.hpp"

namespace platform::ml::program {
namespace {

std::string program(std::string_view body, std::string_view parameters = "tensor<fp32, [2]> x",
                    std::string_view outputs = "y") {
    return "program(1.3)\n{\nfunc main<ios18>(" + std::string(parameters) + ") {\n" + std::string(body) +
           "\n} -> (" + std::string(outputs) + ");\n}\n";
}

// Parses under the file name "v.mil" with empty options and validates with the default limits, so
// any failure surfaces as a thrown exception.
void validateText(const std::string& text) {
    validateProgram(parseProgram(text, ParseOptions{"v.mil", {}}));
}

// The names a and a2 are each bound inside their own branch. The outputs "y, x, x" return a
// parameter directly, and more than once. The state st is both read and written.
TEST(ProgramValidatorTest, AcceptsScopesOfNestedBlocksAndPassThroughOutputs) {
    EXPECT_NO_THROW(validateText(program(R"(
bool p = const()[val = bool(true)];
tensor<fp32, [2]> y = cond(pred = p) {
    tensor<fp32, [2]> a = relu(x = x);
} -> (a) {
    tensor<fp32, [2]> a2 = relu(x = x);
} -> (a2);
tensor<fp32, [2]> s = read_state(input = st);
write_state(data = s, input = st);)",
                                         "tensor<fp32, [2]> x, state<tensor<fp32, [2]>> st", "y, x, x")));
}

// subject is the expected error subject, and line is the expected 1-based line of the error
// location.
struct RefusedCase {
    std::string text;
    std::string subject;
    uint32_t line;
};

TEST(ProgramValidatorTest, RefusesBrokenNamesAndStates) {
    const std::vector<RefusedCase> cases = {
        {program("tensor<fp32, [2]> y = relu(x = z);"), "main.y (relu)", 4},
        {program("tensor<fp32, [2]> y = relu(x = w);\ntensor<fp32, [2]> w = relu(x = x);"), "main.y (relu)",
         4},
        {program("tensor<fp32, [2]> y = relu(x = x);\ntensor<fp32, [2]> y = relu(x = x);"), "main.y", 5},
        {program("tensor<fp32, [2]> x = relu(x = x);", "tensor<fp32, [2]> x", "x"), "main.x", 4},
        {program("tensor<fp32, [2]> y = relu(x = x);", "tensor<fp32, [2]> x", "q"), "main.q", 3},
        {program("tensor<fp32, [2]> y = relu(x = x);", "tensor<fp32, [2]> x, tensor<fp32, [2]> x"), "main.x",
         3},
        {program("tensor<fp32, [2]> y = relu(x = x);", "list<fp32, 2> x"), "main.x", 3},
        {program(R"(bool p = const()[val = bool(true)];
tensor<fp32, [2]> y = cond(pred = p) {
    tensor<fp32, [2]> inner = relu(x = x);
} -> (inner) {
} -> (x);
tensor<fp32, [2]> z = relu(x = inner);)"),
         "main.z (relu)", 9},
        {program("tensor<fp32, [2]> y = relu(x = st);", "tensor<fp32, [2]> x, state<tensor<fp32, [2]>> st"),
         "main.y (relu)", 4},
        {program("tensor<fp32, [2]> y = read_state(input = x);"), "main.y (read_state)", 4},
        {program("tensor<fp32, [2]> y = relu(x = x);", "tensor<fp32, [2]> x, state<tensor<fp32, [2]>> st",
                 "st"),
         "main.st", 3},
        {program("tensor<fp32, [65536, 65536]> y = relu(x = x);"), "main.y", 4},
        {"program(1.3) { func f<ios18>() {} -> (); func f<ios18>() {} -> (); }", "f", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        try {
            auto parsed = parseProgram(testCase.text, ParseOptions{"v.mil", {}});
            Limits limits;
            // Sets the limit to 2^31 elements, so only the [65536, 65536] case trips it.
            limits.maxTensorElements = int64_t{1} << 31;
            validateProgram(parsed, limits);
            // Reached only when validation did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::invalidProgram) << error.what();
            EXPECT_EQ(error.subject(), testCase.subject) << error.what();
            // ASSERT_TRUE ends the whole test on failure, because location() is dereferenced on
            // the next line.
            ASSERT_TRUE(error.location().has_value()) << error.what();
            EXPECT_EQ(error.location()->line, testCase.line) << error.what();
        }
    }
    // Either the parse or the validation of an empty version 1.0 program must throw.
    EXPECT_THROW(validateProgram(parseProgram("program(1.0) {}")), ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
