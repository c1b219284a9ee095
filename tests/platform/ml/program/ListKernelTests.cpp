// Lists: the loop pattern (make_list, list_write per iteration, list_gather after), value
// semantics of writes, list_scatter/list_read/list_length, and the errors of each operation.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// A rank-0 int32 tensor (shape {}), used to feed the scalar inputs n and k.
Tensor int32Scalar(int32_t value) {
    return i32({}, {value});
}

/// Row i of the result is x · (i + 1), for i < n, written into a list in a loop; also returns the
/// list's length and element 0 of the list made before the loop (still unwritten there).
std::string loopProgram(const std::string& type, const std::string& elemShape) {
    // The list type used throughout: elements of shape [2] and unknown length. It must match
    // exactly in make_list, in both loop signatures and in list_write.
    const std::string list = "list<tensor<" + type + ", [2]>, ?>";
    // The loop carries (counter, list). The condition is i < n, and each pass writes x·(j + 1) at
    // index j before returning j + 1, so pass j fills row j. After the loop, range_1d over [0,
    // length) gathers every row. list_read then reads index 0 of the list made before the loop,
    // which shows that the loop's writes never reached it.
    return R"(program(1.3)
{
    func main<ios17>(int32 n, tensor<)" +
           type + R"(, [2]> x) {
        int32 zero = const()[name = string("zero"), val = int32(0)];
        )" +
           list + R"( empty = make_list(dtype = string(")" + type +
           R"("), dynamic_length = bool(true), elem_shape = )" + elemShape +
           R"(, init_length = int32(1))[name = string("empty")];
        int32 count, )" +
           list + R"( filled = while_loop(loop_vars = (zero, empty))[name = string("loop")] (int32 i, )" +
           list +
           R"( a) {
            bool go = less(x = i, y = n)[name = string("go")];
        } -> (go) (int32 j, )" +
           list + R"( b) {
            int32 next = add(x = j, y = int32(1))[name = string("next")];
            )" +
           type + R"( scale = cast(x = next, dtype = string(")" + type + R"("))[name = string("scale")];
            tensor<)" +
           type +
           R"(, [2]> row = mul(x = x, y = scale)[name = string("row")];
            )" +
           list + R"( written = list_write(ls = b, index = j, value = row)[name = string("written")];
        } -> (next, written);
        int32 length = list_length(ls = filled)[name = string("length")];
        tensor<int32, [?]> indices = range_1d(end = length, start = int32(0), step = int32(1))[name = string("indices")];
        tensor<)" +
           type +
           R"(, [?, 2]> stacked = list_gather(indices = indices, ls = filled)[name = string("stacked")];
        tensor<)" +
           type +
           R"(, [2]> before = list_read(index = int32(0), ls = empty)[name = string("before")];
    } -> (stacked, length, before);
}
)";
}

TEST(ListKernelTest, ListWrittenInALoopIsGatheredAfterIt) {
    struct Case {
        std::string type;
        std::string elemShape;
    };
    const Case cases[] = {
        {"fp32", "(int32(2))"},
        {"fp16", "(int32(2))"},
        {"fp32", "tensor<int32, [1]>([2])"},
    };
    // The element shape is given either as a tuple of int32 or as an int32 tensor literal, and the
    // fp16 case checks that the element type follows dtype.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.elemShape);
        const auto program = programFromText(loopProgram(c.type, c.elemShape));
        const std::vector<float> x = {1.5f, -0.5f};
        // n = 0 never runs the body, so the list keeps its initial length of 1. n = 4 grows the
        // dynamic list from 1 to 4 elements.
        for (int32_t n : {0, 1, 4}) {
            SCOPED_TRACE(n);
            const Tensor input = c.type == "fp16" ? f16({2}, x) : f32({2}, x);
            const auto outputs = runMain(*program, {{"n", int32Scalar(n)}, {"x", input}});
            // init_length 1: with no iteration the list still has its one unwritten (zero) element.
            const int32_t length = std::max(n, 1);
            expectIntegers(outputs[1], {length});
            EXPECT_EQ(outputs[0].shape(), (Shape{length, 2}));
            std::vector<float> expected;
            for (int32_t i = 0; i < length; ++i)
                for (float value : x)
                    expected.push_back(i < n ? value * static_cast<float>(i + 1) : 0.0f);
            expectValues(outputs[0], expected);
            // The list made before the loop is not changed by the writes in the loop.
            expectValues(outputs[2], {0, 0});
        }
    }
}

TEST(ListKernelTest, ListHoldsNoMoreElementsThanOneTensorMay) {
    Limits limits;
    // The limit counts scalar values across all elements. n = 2 gives 2 rows × 2 = 4 values, which
    // is allowed. n = 3 gives 6, so the third list_write fails.
    limits.maxTensorElements = 5;
    LoadedProgram::Options options;
    options.limits = limits;
    const auto program = LoadedProgram::fromProgram(
        parseProgram(loopProgram("fp32", "(int32(2))"), ParseOptions{"test.mil", limits}), options);
    const Tensor x = f32({2}, {1, 2});
    EXPECT_EQ(runMain(*program, {{"n", int32Scalar(2)}, {"x", x}}).at(0).shape(), (Shape{2, 2}));
    // errorOf runs the call and returns the ProgramError it throws. The subject names the
    // function, the operation's name and its type.
    const ProgramError error = errorOf([&] { runMain(*program, {{"n", int32Scalar(3)}, {"x", x}}); });
    EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    EXPECT_EQ(error.subject(), "main.written (list_write)");
    EXPECT_NE(error.reason().find("more than 5 elements"), std::string::npos) << error.what();
}

TEST(ListKernelTest, WritesMakeNewListsAndLeaveTheOldOnesAlone) {
    // l1, l2 and l3 are each new lists: l2 replaces index 0 of l1 with b, and l3 writes a at index
    // 2. Reading l1 still gives a. Gathering [2, 0] from l3 gives a then b, so {1, 2, 3, 4}. The
    // symbolic "S" element shape accepts inputs of run-time length 2.
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [?]> a, tensor<fp32, [?]> b) {
        list<tensor<fp32, [?]>, 3> l0 = make_list(dtype = string("fp32"), dynamic_length = bool(false), elem_shape = (string("S")), init_length = int32(3))[name = string("l0")];
        list<tensor<fp32, [?]>, 3> l1 = list_write(index = int32(0), ls = l0, value = a)[name = string("l1")];
        list<tensor<fp32, [?]>, 3> l2 = list_write(index = int32(0), ls = l1, value = b)[name = string("l2")];
        list<tensor<fp32, [?]>, 3> l3 = list_write(index = int32(2), ls = l2, value = a)[name = string("l3")];
        tensor<fp32, [?]> first = list_read(index = int32(0), ls = l1)[name = string("first")];
        tensor<fp32, [?]> second = list_read(index = int32(0), ls = l3)[name = string("second")];
        tensor<fp32, [2, ?]> both = list_gather(indices = tensor<int32, [2]>([2, 0]), ls = l3)[name = string("both")];
        int32 length = list_length(ls = l3)[name = string("length")];
    } -> (first, second, both, length);
}
)");
    const auto outputs = runMain(*program, {{"a", f32({2}, {1, 2})}, {"b", f32({2}, {3, 4})}});
    expectValues(outputs[0], {1, 2});
    expectValues(outputs[1], {3, 4});
    expectValues(outputs[2], {1, 2, 3, 4});
    expectIntegers(outputs[3], {3});
}

TEST(ListKernelTest, ScatterWritesRowsAndGrowsADynamicList) {
    // list_scatter sends row 0 {1, 2, 3} to index 3, which grows the dynamic list from 2 to 4
    // elements, and row 1 {4, 5, 6} to index 0. Indices 1 and 2 are never written and read back as
    // zeros because the element shape is fixed at [3].
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp16, [2, 3]> rows) {
        list<tensor<fp16, [3]>, ?> l0 = make_list(dtype = string("fp16"), elem_shape = (int32(3)), init_length = int32(2))[name = string("l0")];
        list<tensor<fp16, [3]>, ?> l1 = list_scatter(indices = tensor<int32, [2]>([3, 0]), ls = l0, value = rows)[name = string("l1")];
        tensor<fp16, [4, 3]> all = list_gather(indices = tensor<int32, [4]>([0, 1, 2, 3]), ls = l1)[name = string("all")];
        int32 length = list_length(ls = l1)[name = string("length")];
        tensor<fp16, [3]> last = list_read(index = int32(3), ls = l1)[name = string("last")];
    } -> (all, length, last);
}
)");
    const auto outputs = runMain(*program, {{"rows", f16({2, 3}, {1, 2, 3, 4, 5, 6})}});
    EXPECT_EQ(outputs[0].dataType(), DataType::float16);
    expectValues(outputs[0], {4, 5, 6, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    expectIntegers(outputs[1], {4});
    expectValues(outputs[2], {1, 2, 3});
}

TEST(ListKernelTest, InitialLengthMayBeARunTimeValue) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(int32 k) {
        list<tensor<int32, [1]>, ?> l = make_list(dtype = string("int32"), dynamic_length = bool(false), elem_shape = (int32(1)), init_length = k)[name = string("l")];
        int32 length = list_length(ls = l)[name = string("length")];
    } -> (length);
}
)");
    // init_length may come from an input. 0 gives an empty list, and -1 is refused at run time
    // with a reason mentioning "negative".
    for (int32_t k : {0, 1, 7})
        expectIntegers(runMain(*program, {{"k", int32Scalar(k)}}).at(0), {k});
    const ProgramError error = errorOf([&] { runMain(*program, {{"k", int32Scalar(-1)}}); });
    EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    EXPECT_NE(error.reason().find("negative"), std::string::npos) << error.what();
}

// statements are inserted after the list declaration and must define r. kind separates programs
// refused when loaded (invalidProgram) from failures while running (executionFailed). reasonPart
// is a substring expected in what().
struct ErrorCase {
    const char* name;
    const char* statements;  // in main(tensor<fp32, [?]> v, int32 k), returning r
    int32_t k;
    ProgramError::Kind kind;
    const char* reasonPart;
};

TEST(ListKernelTest, RefusesWhatDoesNotFitTheList) {
    using Kind = ProgramError::Kind;
    // A fixed-length list of two [2] elements. Writing index 2 therefore fails as past the end
    // instead of growing the list.
    const std::string fixed =
        R"(list<tensor<fp32, [2]>, 2> l = make_list(dtype = string("fp32"), dynamic_length = bool(false), elem_shape = (int32(2)), init_length = int32(2))[name = string("l")];
        )";
    // Element shape unknown, so an unwritten element has no zero value to return.
    const std::string symbolic =
        R"(list<tensor<fp32, [?]>, ?> l = make_list(dtype = string("fp32"), elem_shape = (string("S")), init_length = int32(2))[name = string("l")];
        )";
    const ErrorCase cases[] = {
        {"write past the end of a fixed-length list",
         R"(list<tensor<fp32, [2]>, 2> w = list_write(index = k, ls = l, value = v)[name = string("w")];
        int32 r = list_length(ls = w)[name = string("r")];)",
         2, Kind::executionFailed, "past the end"},
        {"negative index",
         R"(list<tensor<fp32, [2]>, 2> w = list_write(index = k, ls = l, value = v)[name = string("w")];
        int32 r = list_length(ls = w)[name = string("r")];)",
         -1, Kind::executionFailed, "negative"},
        {"value of another size",
         R"(list<tensor<fp32, [2]>, 2> w = list_write(index = k, ls = l, value = v)[name = string("w")];
        int32 r = list_length(ls = w)[name = string("r")];)",
         0, Kind::executionFailed, "does not fit"},
        {"read out of range", R"(tensor<fp32, [2]> r = list_read(index = k, ls = l)[name = string("r")];)", 2,
         Kind::executionFailed, "outside a list of length 2"},
        {"gather out of range",
         R"(tensor<fp32, [2, 2]> r = list_gather(indices = tensor<int32, [2]>([0, 5]), ls = l)[name = string("r")];)",
         0, Kind::executionFailed, "outside"},
        {"value of another element type",
         R"(list<tensor<fp32, [2]>, 2> w = list_write(index = k, ls = l, value = tensor<fp16, [2]>([1, 2]))[name = string("w")];
        int32 r = list_length(ls = w)[name = string("r")];)",
         0, Kind::invalidProgram, "does not fit"},
        {"result declared with another element type",
         R"(tensor<int32, [2]> r = list_read(index = k, ls = l)[name = string("r")];)", 0,
         Kind::invalidProgram, "declared"},
        {"list as an operand of an ordinary operation",
         R"(tensor<fp32, [2]> r = relu(x = l)[name = string("r")];)", 0, Kind::invalidProgram, "is a list"},
        {"tensor as a list", R"(int32 r = list_length(ls = v)[name = string("r")];)", 0, Kind::invalidProgram,
         "must be a list"},
        {"list returned by the function",
         "list<tensor<fp32, [2]>, 2> r = list_write(index = k, ls = l, value = v)[name = string(\"w\")];", 0,
         Kind::invalidProgram, "function output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [?]> v, int32 k) {\n        " + fixed +
            c.statements + "\n    } -> (r);\n}\n";
        // Loading happens inside errorOf too, so the invalidProgram cases, which fail in
        // programFromText, are caught the same way as run-time failures.
        const ProgramError error = errorOf([&] {
            const auto program = programFromText(text);
            // Only the "value of another size" case feeds a 3-element v against the [2] elements.
            // The choice is made by matching the case name, so renaming that case changes what it
            // tests.
            const Tensor v =
                std::string(c.name) == "value of another size" ? f32({3}, {1, 2, 3}) : f32({2}, {1, 2});
            runMain(*program, {{"v", v}, {"k", int32Scalar(c.k)}});
        });
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.reasonPart), std::string::npos) << error.what();
    }

    // An unwritten element of unknown shape cannot be read; a written one can.
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [?]> v, int32 k) {\n        " + symbolic +
        R"(list<tensor<fp32, [?]>, ?> w = list_write(index = int32(0), ls = l, value = v)[name = string("w")];
        tensor<fp32, [?]> r = list_read(index = k, ls = w)[name = string("r")];
    } -> (r);
}
)");
    // k = 0 reads back the element written from v. k = 1 is inside the length of 2 but was never
    // written, and with an unknown shape it must fail with a reason mentioning "never written"
    // rather than return zeros.
    expectValues(runMain(*program, {{"v", f32({3}, {1, 2, 3})}, {"k", int32Scalar(0)}}).at(0), {1, 2, 3});
    const ProgramError error = errorOf([&] {
        runMain(*program, {{"v", f32({3}, {1, 2, 3})}, {"k", int32Scalar(1)}});
    });
    EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed);
    EXPECT_EQ(error.subject(), "main.r (list_read)");
    EXPECT_NE(error.reason().find("never written"), std::string::npos) << error.what();
}

}  // namespace
}  // namespace platform::ml::program
