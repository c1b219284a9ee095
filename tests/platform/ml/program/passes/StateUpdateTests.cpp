// State updates without whole copies: a read_state, slice_update and write_state of one state written
// as one slice into the state's buffer, and state reads that share the buffer while nothing writes it.
#include <gtest/gtest.h>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// main(x [1, 1, 2] fp32, pos [1], state cache [1, 4, 2] fp16): writes 2·x at position `pos` of the
/// cache (a key/value cache update), then returns the updated cache as fp32 ("y"). `extra` adds
/// statements after the update, `results` more results, `beforeWrite` statements between the
/// slice_update and the write.
std::string cacheProgram(const std::string& extra = "", const std::string& results = "",
                         const std::string& beforeWrite = "") {
    return R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 1, 2]> x, tensor<int32, [1]> pos, state<tensor<fp16, [1, 4, 2]>> cache) {
        tensor<int32, [3]> begin = concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([0]), pos, tensor<int32, [1]>([0])))[name = string("b")];
        tensor<int32, [3]> end = add(x = begin, y = tensor<int32, [3]>([1, 1, 2]))[name = string("e")];
        tensor<fp16, [1, 1, 2]> h = cast(dtype = string("fp16"), x = x)[name = string("h")];
        tensor<fp16, [1, 1, 2]> h2 = mul(x = h, y = fp16(2))[name = string("h2")];
        tensor<fp16, [1, 4, 2]> old = read_state(input = cache)[name = string("r")];
        tensor<fp16, [1, 4, 2]> new = slice_update(begin = begin, end = end, update = h2, x = old)[name = string("u")];
)" + beforeWrite + R"(        tensor<fp16, [1, 4, 2]> now = coreml_update_state(state = cache, value = new)[name = string("w")];
        tensor<fp32, [1, 4, 2]> wide = cast(dtype = string("fp32"), x = now)[name = string("wide")];
        tensor<fp32, [1, 4, 2]> y = mul(x = wide, y = fp32(1))[name = string("y")];
)" + extra + "    } -> (y" +
           results + ");\n}\n";
}

/// Updates at positions 0, 1, 3, 1 (the last overwrites).
constexpr struct {
    float a, b;
    int32_t pos;
} kUpdates[] = {{1.0f, -0.5f, 0}, {0.25f, 3.0f, 1}, {-2.0f, 0.125f, 3}, {7.0f, 8.0f, 1}};

std::vector<Tensor> runCache(const FunctionPlan& plan, std::vector<Tensor>& states, float a, float b,
                             int32_t pos) {
    return plan.run(std::vector<Tensor>{f32({1, 1, 2}, {a, b}), i32({1}, {pos})}, states);
}

// Four updates at positions 0, 1, 3, 1 (the last overwrites): the state, written in place, and
// every result equal those of the copying path (the same program whose read is also used
// elsewhere, which keeps the copies) and the values worked out by hand.
TEST(StateUpdateInPlace, SliceWritesEqualTheCopyingPathOverSeveralRuns) {
    const auto inPlace = programFromText(cacheProgram());
    const auto copying = programFromText(cacheProgram(
        "        tensor<fp32, [1, 4, 2]> before = cast(dtype = string(\"fp32\"), x = old)[name = string(\"o\")];\n",
        ", before"));
    const FunctionPlan& fused = inPlace->function("main");
    const FunctionPlan& plain = copying->function("main");
    // The read and the slice_update went into the write: the copying path has them, the cast of
    // `old` and the conversions around a slice_update held in fp32.
    EXPECT_GE(plain.stepCount(), fused.stepCount() + 3);

    std::vector<Tensor> fusedState{Tensor::zeros(DataType::float16, {1, 4, 2})};
    std::vector<Tensor> plainState{Tensor::zeros(DataType::float16, {1, 4, 2})};
    const void* storage = fusedState[0].rawData();
    std::vector<float> expected(8, 0.0f);
    for (const auto& update : kUpdates) {
        const std::vector<float> before = expected;
        expected[static_cast<size_t>(2 * update.pos)] = 2 * update.a;
        expected[static_cast<size_t>(2 * update.pos + 1)] = 2 * update.b;
        const auto fusedOut = runCache(fused, fusedState, update.a, update.b, update.pos);
        const auto plainOut = runCache(plain, plainState, update.a, update.b, update.pos);
        expectValues(fusedOut.at(0), expected, 0.0f);
        expectValues(plainOut.at(0), expected, 0.0f);
        expectValues(plainOut.at(1), before, 0.0f);
        expectValues(fusedState[0], expected, 0.0f);
        expectValues(plainState[0], expected, 0.0f);
    }
    EXPECT_EQ(fusedState[0].rawData(), storage);

    // A buffer lent read-only is not written: the state's handle is replaced, as write_state does.
    std::vector<uint16_t> lent(8, 0);
    std::vector<Tensor> lentState{Tensor::borrowed(DataType::float16, {1, 4, 2}, lent.data(), {})};
    expectValues(runCache(fused, lentState, 1.0f, 2.0f, 2).at(0), {0, 0, 0, 0, 2, 4, 0, 0}, 0.0f);
    EXPECT_NE(lentState[0].rawData(), static_cast<const void*>(lent.data()));
    expectValues(lentState[0], {0, 0, 0, 0, 2, 4, 0, 0}, 0.0f);
    EXPECT_EQ(lent, std::vector<uint16_t>(8, 0));
}

// Values read from a state keep what they read when the state is written while they are still
// used: the read used again after its update, a view of it, a read between two updates of the
// same state (the second one written in place), and two slices of one read.
TEST(StateUpdateInPlace, ReadsThatOutliveAWriteKeepTheirValues) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [4]> x, state<tensor<fp16, [4]>> s) {
        tensor<fp16, [4]> old = read_state(input = s)[name = string("r")];
        tensor<fp16, [2, 2]> view = reshape(shape = tensor<int32, [2]>([2, 2]), x = old)[name = string("v")];
        tensor<fp16, [1]> first = slice_by_index(begin = tensor<int32, [1]>([0]), end = tensor<int32, [1]>([1]), x = x)[name = string("f")];
        tensor<fp16, [4]> a = slice_update(begin = tensor<int32, [1]>([0]), end = tensor<int32, [1]>([1]), update = first, x = old)[name = string("u1")];
        write_state(data = a, input = s)[name = string("w1")];
        tensor<fp16, [4]> mid = read_state(input = s)[name = string("m")];
        tensor<fp16, [4]> old2 = read_state(input = s)[name = string("r2")];
        tensor<fp16, [4]> b = slice_update(begin = tensor<int32, [1]>([1]), end = tensor<int32, [1]>([2]), update = first, x = old2)[name = string("u2")];
        write_state(data = b, input = s)[name = string("w2")];
        tensor<fp16, [4]> old3 = read_state(input = s)[name = string("r3")];
        tensor<fp16, [2]> pair = slice_by_index(begin = tensor<int32, [1]>([2]), end = tensor<int32, [1]>([4]), x = x)[name = string("p")];
        tensor<fp16, [4]> c1 = slice_update(begin = tensor<int32, [1]>([2]), end = tensor<int32, [1]>([4]), update = pair, x = old3)[name = string("u3")];
        tensor<fp16, [4]> c2 = slice_update(begin = tensor<int32, [1]>([3]), end = tensor<int32, [1]>([4]), update = first, x = c1)[name = string("u4")];
        write_state(data = c2, input = s)[name = string("w3")];
        tensor<fp16, [4]> after = read_state(input = s)[name = string("r4")];
        tensor<fp16, [4]> changed = sub(x = after, y = old)[name = string("d")];
        tensor<fp16, [4]> flat = reshape(shape = tensor<int32, [1]>([4]), x = view)[name = string("vf")];
        tensor<fp16, [4]> viewed = mul(x = flat, y = fp16(1))[name = string("vm")];
        tensor<fp16, [4]> midCopy = mul(x = mid, y = fp16(1))[name = string("mm")];
    } -> (changed, viewed, midCopy, after);
}
)");
    const FunctionPlan& main = program->function("main");
    std::vector<Tensor> states{f16({4}, {10, 20, 30, 40})};
    const void* storage = states[0].rawData();
    auto outputs = main.run(std::vector<Tensor>{f16({4}, {1, 2, 3, 4})}, states);
    expectValues(outputs[0], {1 - 10, 1 - 20, 3 - 30, 1 - 40}, 0.0f);  // after - old
    expectValues(outputs[1], {10, 20, 30, 40}, 0.0f);                  // the view of old
    expectValues(outputs[2], {1, 20, 30, 40}, 0.0f);                   // between the writes
    expectValues(outputs[3], {1, 1, 3, 1}, 0.0f);
    expectValues(states[0], {1, 1, 3, 1}, 0.0f);
    EXPECT_EQ(states[0].rawData(), storage);

    outputs = main.run(std::vector<Tensor>{f16({4}, {5, 6, 7, 8})}, states);
    expectValues(outputs[0], {4, 4, 4, 4}, 0.0f);
    expectValues(outputs[1], {1, 1, 3, 1}, 0.0f);
    expectValues(outputs[2], {5, 1, 3, 1}, 0.0f);
    expectValues(states[0], {5, 5, 7, 5}, 0.0f);
}

// The slice_update's result read again after the write (an attention over the cache just appended
// to): in place when nothing else could tell (the read, the update and the write, with the
// conversions around an update held in fp32, become a slice write and a read), and the value written
// whether another step reads it before the write, it is returned, or the state is written again
// before it is read.
TEST(StateUpdateInPlace, AnUpdateReadAgainAfterTheWriteIsWrittenInPlace) {
    const std::string after =
        "        tensor<fp32, [1, 4, 2]> after = cast(dtype = string(\"fp32\"), x = new)[name = string(\"a\")];\n";
    const std::string peek =
        "        tensor<fp32, [1, 4, 2]> peek = cast(dtype = string(\"fp32\"), x = new)[name = string(\"k\")];\n";
    const std::string clear =
        "        tensor<fp16, [1, 4, 2]> zero = fill(shape = tensor<int32, [3]>([1, 4, 2]), value = fp16(0))"
        "[name = string(\"z\")];\n        write_state(data = zero, input = cache)[name = string(\"w2\")];\n";
    struct Case {
        std::string name, extra, results, beforeWrite;
        bool cleared;  // the state is zeros after each run
    };
    const Case cases[] = {
        {"read after", after, ", after", "", false},
        {"read before the write too", after, ", after, peek", peek, false},
        {"returned", after, ", after, new", "", false},
        {"written again before the read", clear + after, ", after", "", true},
    };
    EXPECT_LE(programFromText(cacheProgram(after, ", after"))->function("main").stepCount() + 2,
              programFromText(cacheProgram(after, ", after, new"))->function("main").stepCount());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = programFromText(cacheProgram(c.extra, c.results, c.beforeWrite));
        std::vector<Tensor> state{Tensor::zeros(DataType::float16, {1, 4, 2})};
        const void* storage = state[0].rawData();
        std::vector<float> cacheValues(8, 0.0f);
        for (const auto& update : kUpdates) {
            if (c.cleared) std::fill(cacheValues.begin(), cacheValues.end(), 0.0f);
            cacheValues[static_cast<size_t>(2 * update.pos)] = 2 * update.a;
            cacheValues[static_cast<size_t>(2 * update.pos + 1)] = 2 * update.b;
            const auto out = runCache(program->function("main"), state, update.a, update.b, update.pos);
            for (const Tensor& result : out)  // y, after and the other views of the cache written
                expectValues(result, cacheValues, 0.0f);
            expectValues(state[0], c.cleared ? std::vector<float>(8, 0.0f) : cacheValues, 0.0f);
        }
        EXPECT_EQ(state[0].rawData(), storage);
    }
}

// A slice out of range, or an update of another shape, still fails, naming the slice_update, and
// leaves the state as it was; the same program then goes on.
TEST(StateUpdateInPlace, SlicesOutOfRangeAreRefusedWithTheStateUnchanged) {
    const auto program = programFromText(cacheProgram());
    const FunctionPlan& main = program->function("main");
    std::vector<Tensor> states{Tensor::zeros(DataType::float16, {1, 4, 2})};
    runCache(main, states, 1.0f, 2.0f, 3);
    for (int32_t pos : {4, 9, 100000}) {
        const ProgramError error = errorOf([&] { runCache(main, states, 5.0f, 6.0f, pos); });
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << pos;
        EXPECT_NE(std::string(error.what()).find("main.new (slice_update)"), std::string::npos) << error.what();
        expectValues(states[0], {0, 0, 0, 0, 0, 0, 2, 4}, 0.0f);
    }
    // A negative position counts from the end, as in every slice.
    expectValues(runCache(main, states, 0.5f, 1.5f, -4).at(0), {1, 3, 0, 0, 0, 0, 2, 4}, 0.0f);
}

}  // namespace
}  // namespace platform::ml::program
