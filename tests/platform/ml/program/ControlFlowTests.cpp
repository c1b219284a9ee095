// cond and while_loop: branch choice with outer values, loops with accumulators and growing
// tensors, the iteration limit, concurrent runs of one loop plan and malformed control flow.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// A rank-0 bool tensor holding 1 or 0, the form the programs take for `p` and for cond predicates.
Tensor boolScalar(bool value) {
    return booleans({}, {static_cast<uint8_t>(value)});
}

// A rank-0 int32 tensor, the form of `n` and of the loop counters.
Tensor int32Scalar(int32_t value) {
    return i32({}, {value});
}

// The same limits reach both the parser (for a file named "test.mil") and the loaded program's
// options, so a limit such as maxLoopIterations applies when the plan runs.
std::shared_ptr<const LoadedProgram> programWithLimits(const std::string& text, const Limits& limits) {
    LoadedProgram::Options options;
    options.limits = limits;
    return LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"test.mil", limits}), options);
}

// ---- cond ----

/// y = p ? x * scale : x - scale, with `scale` an outer constant and `x` an outer input; the false
/// branch also computes an unused value. z = p ? x : w returns outer values straight from the blocks.
std::string condProgram(const std::string& type) {
    // The type text is spliced into every declaration, so one program serves fp32 and fp16; each
    // branch returns one computed value and one outer value unchanged (x from the true block, w
    // from the false one).
    return R"(program(1.3)
{
    func main<ios17>(tensor<)" +
           type + R"(, [2]> x, tensor<)" + type + R"(, [2]> w, bool p) {
        )" +
           type + R"( scale = const()[name = string("scale"), val = )" + type + R"((3)];
        tensor<)" +
           type + R"(, [2]> y, tensor<)" + type + R"(, [2]> z = cond(pred = p)[name = string("c")] {
            tensor<)" +
           type + R"(, [2]> a = mul(x = x, y = scale)[name = string("a")];
        } -> (a, x) {
            tensor<)" +
           type + R"(, [2]> unused = relu(x = x)[name = string("unused")];
            tensor<)" +
           type + R"(, [2]> b = sub(x = x, y = scale)[name = string("b")];
        } -> (b, w);
    } -> (y, z);
}
)";
}

// With scale 3 and x = {1.5, -2.25}, a true predicate gives y = {4.5, -6.75} and z = x, and a
// false one gives y = {-1.5, -5.25} and z = w.
TEST(ControlFlowTest, CondRunsTheChosenBranchWithOuterValues) {
    struct Case {
        std::string type;
        bool pred;
    };
    for (const Case& c : {Case{"fp32", true}, Case{"fp32", false}, Case{"fp16", true}, Case{"fp16", false}}) {
        SCOPED_TRACE(c.type + (c.pred ? " true" : " false"));
        const auto program = programFromText(condProgram(c.type));
        const std::vector<float> x = {1.5f, -2.25f};
        const std::vector<float> w = {7, 8};
        // Every input and expected value here is exact in fp16, so the same expected lists serve
        // both types.
        auto make = [&](const std::vector<float>& values) {
            return c.type == "fp16" ? f16({2}, values) : f32({2}, values);
        };
        const auto outputs = runMain(*program, {{"x", make(x)}, {"w", make(w)}, {"p", boolScalar(c.pred)}});
        ASSERT_EQ(outputs.size(), 2u);
        // Only y's element type is checked, as the product or difference computed in the branch,
        // to see it keeps the input type.
        EXPECT_EQ(outputs[0].dataType(), c.type == "fp16" ? DataType::float16 : DataType::float32);
        if (c.pred) {
            expectValues(outputs[0], {4.5f, -6.75f});
            expectValues(outputs[1], x);
        } else {
            expectValues(outputs[0], {-1.5f, -5.25f});
            expectValues(outputs[1], w);
        }
    }
}

// The false branch hands back x itself, whose length is known only at run time, while y is
// declared [2].
TEST(ControlFlowTest, CondChecksTheBranchResultAgainstTheDeclaredTypeAtRunTime) {
    // The false branch returns a flexible input; the declared result has a fixed size.
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [?]> x, bool p) {
        tensor<fp32, [2]> y = cond(pred = p)[name = string("c")] {
            tensor<fp32, [2]> k = const()[name = string("k"), val = tensor<fp32, [2]>([1, 2])];
        } -> (k) {
        } -> (x);
    } -> (y);
}
)");
    // A false predicate with 2 elements fits [2]; a true predicate with 3 elements also passes,
    // because only the chosen branch's result is checked.
    expectValues(runMain(*program, {{"x", f32({2}, {5, 6})}, {"p", boolScalar(false)}}).at(0), {5, 6});
    expectValues(runMain(*program, {{"x", f32({3}, {5, 6, 7})}, {"p", boolScalar(true)}}).at(0), {1, 2});
    // A false predicate with 3 elements breaks the declared [2] and fails while running, with the
    // subject naming the cond's result.
    const ProgramError error = errorOf([&] {
        runMain(*program, {{"x", f32({3}, {5, 6, 7})}, {"p", boolScalar(false)}});
    });
    EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    EXPECT_EQ(error.subject(), "main.y (cond)");
}

// ---- while_loop ----

/// Adds 2·x to an accumulator n times; `twice` is computed outside the loop and read in every
/// iteration, `one` is folded inside the body.
const char* const kAccumulatorProgram = R"(program(1.3)
{
    func main<ios17>(int32 n, tensor<fp32, [2]> x) {
        int32 zero = const()[name = string("zero"), val = int32(0)];
        tensor<fp32, [2]> start = const()[name = string("start"), val = tensor<fp32, [2]>([0.5, -1])];
        tensor<fp32, [2]> twice = add(x = x, y = x)[name = string("twice")];
        int32 count, tensor<fp32, [2]> total = while_loop(loop_vars = (zero, start))[name = string("loop")] (int32 i, tensor<fp32, [2]> acc) {
            bool go = less(x = i, y = n)[name = string("go")];
        } -> (go) (int32 j, tensor<fp32, [2]> sum) {
            int32 one = add(x = int32(0), y = int32(1))[name = string("one")];
            int32 next = add(x = j, y = one)[name = string("next")];
            tensor<fp32, [2]> more = add(x = sum, y = twice)[name = string("more")];
        } -> (next, more);
    } -> (count, total);
}
)";

// The loop starts at {0.5, -1} and adds twice = 2x = {0.5, 2} per iteration, so n = 5 gives {3,
// 9}; n = 0 checks that the body never runs and the start values come back.
TEST(ControlFlowTest, WhileLoopCountsAndAccumulates) {
    const auto program = programFromText(kAccumulatorProgram);
    for (int32_t n : {0, 1, 5, 100}) {
        SCOPED_TRACE(n);
        const auto outputs = runMain(*program, {{"n", int32Scalar(n)}, {"x", f32({2}, {0.25f, 1})}});
        ASSERT_EQ(outputs.size(), 2u);
        expectIntegers(outputs[0], {n});
        float a = 0.5f;
        float b = -1;
        for (int32_t i = 0; i < n; ++i) {
            a += 0.5f;
            b += 2;
        }
        expectValues(outputs[1], {a, b});
    }
}

// The expected sequence doubles in length each iteration, so n = 4 gives 16 elements ending in 16,
// all exact in fp16, with shape [1, 16].
TEST(ControlFlowTest, WhileLoopVariableGrowsInAFlexibleDimension) {
    // Each iteration appends the doubled sequence to itself: [1] → [1, 2] → [1, 2, 2, 4] → …
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(int32 n) {
        int32 zero = const()[name = string("zero"), val = int32(0)];
        tensor<fp16, [1, 1]> seed = const()[name = string("seed"), val = tensor<fp16, [1, 1]>([[1]])];
        int32 count, tensor<fp16, [1, ?]> grown = while_loop(loop_vars = (zero, seed))[name = string("loop")] (int32 i, tensor<fp16, [1, ?]> s) {
            bool go = less(x = i, y = n)[name = string("go")];
        } -> (go) (int32 j, tensor<fp16, [1, ?]> t) {
            int32 next = add(x = j, y = int32(1))[name = string("next")];
            tensor<fp16, [1, ?]> doubled = mul(x = t, y = fp16(2))[name = string("doubled")];
            tensor<fp16, [1, ?]> joined = concat(axis = int32(1), interleave = bool(false), values = (t, doubled))[name = string("joined")];
        } -> (next, joined);
    } -> (grown);
}
)");
    for (int32_t n : {0, 1, 4}) {
        SCOPED_TRACE(n);
        std::vector<float> expected = {1};
        for (int32_t i = 0; i < n; ++i) {
            const size_t size = expected.size();
            for (size_t k = 0; k < size; ++k)
                expected.push_back(expected[k] * 2);
        }
        const Tensor grown = runMain(*program, {{"n", int32Scalar(n)}}).at(0);
        EXPECT_EQ(grown.dataType(), DataType::float16);
        EXPECT_EQ(grown.shape(), (Shape{1, static_cast<int64_t>(expected.size())}));
        expectValues(grown, expected);
    }
}

// n = 3 gives 0 - 1 + 2 = 1 and n = 6 gives -3; with p false the outer cond returns n unchanged,
// and n = 0 shows the loop running zero times inside a branch.
TEST(ControlFlowTest, CondInsideALoopBodyAndALoopInsideACondBranch) {
    // Sums i for even i and subtracts it for odd i, for i < n; the loop runs only when p.
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(int32 n, bool p) {
        int32 zero = const()[name = string("zero"), val = int32(0)];
        int32 result = cond(pred = p)[name = string("outer")] {
            int32 count, int32 total = while_loop(loop_vars = (zero, zero))[name = string("loop")] (int32 i, int32 acc) {
                bool go = less(x = i, y = n)[name = string("go")];
            } -> (go) (int32 j, int32 sum) {
                int32 parity = mod(x = j, y = int32(2))[name = string("parity")];
                bool even = equal(x = parity, y = int32(0))[name = string("even")];
                int32 updated = cond(pred = even)[name = string("inner")] {
                    int32 plus = add(x = sum, y = j)[name = string("plus")];
                } -> (plus) {
                    int32 minus = sub(x = sum, y = j)[name = string("minus")];
                } -> (minus);
                int32 next = add(x = j, y = int32(1))[name = string("next")];
            } -> (next, updated);
        } -> (total) {
        } -> (n);
    } -> (result);
}
)");
    for (int32_t n : {0, 3, 6}) {
        int32_t expected = 0;
        for (int32_t i = 0; i < n; ++i)
            expected += i % 2 == 0 ? i : -i;
        expectIntegers(runMain(*program, {{"n", int32Scalar(n)}, {"p", boolScalar(true)}}).at(0), {expected});
        expectIntegers(runMain(*program, {{"n", int32Scalar(n)}, {"p", boolScalar(false)}}).at(0), {n});
    }
}

// With a limit of 50, n = 50 still runs its 50 iterations, but n = 51 needs one more and fails;
// the subject names the loop's first result, count.
TEST(ControlFlowTest, WhileLoopStopsAtTheIterationLimit) {
    Limits limits;
    limits.maxLoopIterations = 50;
    const auto program = programWithLimits(kAccumulatorProgram, limits);
    const Tensor x = f32({2}, {0, 0});
    expectIntegers(runMain(*program, {{"n", int32Scalar(50)}, {"x", x}}).at(0), {50});
    const ProgramError error = errorOf([&] { runMain(*program, {{"n", int32Scalar(51)}, {"x", x}}); });
    EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    EXPECT_EQ(error.subject(), "main.count (while_loop)");
    EXPECT_NE(error.reason().find("50 iterations"), std::string::npos) << error.what();
}

// Two threads run the same FunctionPlan for 20 rounds each with different n (200 to 219 and 237 to
// 256), so any state shared between runs would show up as a wrong count or total.
TEST(ControlFlowTest, OneLoopPlanRunsOnTwoThreadsAtOnce) {
    const auto program = programFromText(kAccumulatorProgram);
    const FunctionPlan& main = program->function("main");
    std::vector<Tensor> results[2];
    auto work = [&](int index) {
        for (int round = 0; round < 20; ++round) {
            const int32_t n = 200 + index * 37 + round;
            const auto outputs =
                main.run(std::vector<Tensor>{int32Scalar(n), f32({2}, {static_cast<float>(index + 1), 0})});
            // An early return leaves results[index] empty or holding an earlier round, which the
            // checks below reject because they expect the last round's n.
            if (outputs[0].elementAsInt64(0) != n) return;
            results[index] = outputs;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(results[index].size(), 2u) << index;
        // Round 19 is the last one each thread stores.
        const int32_t n = 200 + index * 37 + 19;
        expectIntegers(results[index][0], {n});
        // x = {index + 1, 0}, so twice = {2(index + 1), 0}: the first total grows by that amount n
        // times and the second stays at the start's -1.
        expectValues(results[index][1],
                     {0.5f + 2.0f * static_cast<float>(index + 1) * static_cast<float>(n), -1});
    }
}

// ---- malformed control flow ----

struct MalformedCase {
    const char* name;
    const char* statement;  // inside main(tensor<fp32, [2]> x, bool p, int32 n), result r
    ProgramError::Kind kind;
    // Searched for in what() rather than reason(), so it may appear anywhere in the full message.
    const char* reasonPart;
};

// Every case must already fail while the program text is loaded, before anything runs.
TEST(ControlFlowTest, RefusesMalformedControlFlow) {
    using Kind = ProgramError::Kind;
    // Blocks attached to relu are reported as unsupportedOperation; every other malformation is
    // invalidProgram, including a loop body whose concat grows a variable past its fixed [2] block
    // type.
    const MalformedCase cases[] = {
        {"cond with one block", R"(tensor<fp32, [2]> r = cond(pred = p)[name = string("c")] {
        } -> (x);)",
         Kind::invalidProgram, "two blocks"},
        {"cond on a tensor", R"(tensor<fp32, [2]> r = cond(pred = x)[name = string("c")] {
        } -> (x) {
        } -> (x);)",
         Kind::invalidProgram, "bool scalar"},
        {"branches of different types", R"(tensor<fp32, [2]> r = cond(pred = p)[name = string("c")] {
        } -> (x) {
            int32 k = const()[name = string("k"), val = int32(1)];
        } -> (k);)",
         Kind::invalidProgram, "false branch"},
        {"branch returns too few values",
         R"(tensor<fp32, [2]> r, tensor<fp32, [2]> s = cond(pred = p)[name = string("c")] {
        } -> (x) {
        } -> (x);)",
         Kind::invalidProgram, "returns 1 values"},
        {"loop body returns too few values",
         R"(int32 r = while_loop(loop_vars = (n))[name = string("l")] (int32 i) {
            bool go = less(x = i, y = int32(3))[name = string("go")];
        } -> (go) (int32 j) {
        } -> ();)",
         Kind::invalidProgram, "one value per loop variable"},
        {"loop condition is not a bool",
         R"(int32 r = while_loop(loop_vars = (n))[name = string("l")] (int32 i) {
        } -> (i) (int32 j) {
        } -> (j);)",
         Kind::invalidProgram, "bool scalar"},
        {"loop variable grows past its fixed block type",
         R"(tensor<fp32, [2]> r = while_loop(loop_vars = (x))[name = string("l")] (tensor<fp32, [2]> a) {
            bool go = less(x = n, y = int32(3))[name = string("go")];
        } -> (go) (tensor<fp32, [2]> b) {
            tensor<fp32, [?]> c = concat(axis = int32(0), interleave = bool(false), values = (b, b))[name = string("c")];
        } -> (c);)",
         Kind::invalidProgram, "body result"},
        {"loop variable of another type than its block input",
         R"(int32 r = while_loop(loop_vars = (x))[name = string("l")] (int32 a) {
            bool go = less(x = a, y = int32(3))[name = string("go")];
        } -> (go) (int32 b) {
        } -> (b);)",
         Kind::invalidProgram, "loop variable 0"},
        {"blocks on another operation", R"(tensor<fp32, [2]> r = relu(x = x)[name = string("c")] {
        } -> (x);)",
         Kind::unsupportedOperation, "relu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // main returns r, so every statement must define r for the text to reach the control-flow
        // check.
        const std::string text =
            std::string(
                "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [2]> x, bool p, int32 n) {\n        ") +
            c.statement + "\n    } -> (r);\n}\n";
        const ProgramError error = errorOf([&] { programFromText(text); });
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.reasonPart), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace platform::ml::program
