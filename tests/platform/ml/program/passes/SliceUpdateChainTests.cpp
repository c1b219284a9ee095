// Two slice_updates of one tensor in a row (a key and a value written into one cache at a step) run
// as one step that copies the tensor once: over several runs at moving positions, with slices that
// overlap (the second wins) and slices given at load, the result equals the two steps' apart (the
// same program returning the first update too, which keeps them apart) and the values worked out by
// hand; the input is left as it was.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// main(cache [2, 5, 3] fp32, k [1, 1, 3], v [1, 1, 3], pos [1] int32): k written at (0, pos) and v
/// at (1, pos + shift) (both updates are of the one cache); `keepApart` returns the first update too.
std::string cacheProgram(int shift, bool keepApart) {
    const std::string s = std::to_string(shift);
    return R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [2, 5, 3]> cache, tensor<fp32, [1, 1, 3]> k, tensor<fp32, [1, 1, 3]> v, tensor<int32, [1]> pos) {
        tensor<int32, [1]> pv = add(x = pos, y = int32()" +
           s + R"())[name = string("pv")];
        tensor<int32, [3]> kb = concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([0]), pos, tensor<int32, [1]>([0])))[name = string("kb")];
        tensor<int32, [3]> ke = add(x = kb, y = tensor<int32, [3]>([1, 1, 3]))[name = string("ke")];
        tensor<int32, [3]> vb = concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([1]), pv, tensor<int32, [1]>([0])))[name = string("vb")];
        tensor<int32, [3]> ve = add(x = vb, y = tensor<int32, [3]>([1, 1, 3]))[name = string("ve")];
        tensor<fp32, [2, 5, 3]> a = slice_update(begin = kb, end = ke, update = k, x = cache)[name = string("a")];
        tensor<fp32, [2, 5, 3]> out = slice_update(begin = vb, end = ve, update = v, x = a)[name = string("out")];
    } -> (out)" +
           (keepApart ? ", a" : "") + ");\n}\n";
}

TEST(SliceUpdateChain, TwoUpdatesOfOneCacheEqualTheStepsApart) {
    const auto fused = programFromText(cacheProgram(0, false));
    const auto apart = programFromText(cacheProgram(0, true));
    EXPECT_EQ(fused->function("main").stepCount() + 1, apart->function("main").stepCount());
    const std::vector<float> start = ramp(30);
    const Tensor cache = f32({2, 5, 3}, start);
    for (int32_t pos : {0, 3, 4, 1}) {
        SCOPED_TRACE(pos);
        const Tensor k = f32({1, 1, 3}, {1.0f + pos, 2.0f, 3.0f});
        const Tensor v = f32({1, 1, 3}, {-1.0f, -2.0f - pos, -3.0f});
        const std::vector<NamedInput> inputs = {
            {"cache", cache}, {"k", k}, {"v", v}, {"pos", i32({1}, {pos})}};
        std::vector<float> expected = start;
        for (int j = 0; j < 3; ++j) {
            expected[static_cast<size_t>(pos * 3 + j)] = k.toFloat32()[static_cast<size_t>(j)];
            expected[static_cast<size_t>(15 + pos * 3 + j)] = v.toFloat32()[static_cast<size_t>(j)];
        }
        expectValues(runMain(*fused, inputs).at(0), expected, 0.0f);
        expectValues(runMain(*apart, inputs).at(0), expected, 0.0f);
        expectValues(cache, start, 0.0f);
    }
}

// Slices given at load, the second over the first: its rows win where they meet, as apart.
TEST(SliceUpdateChain, AnOverlappingSecondSliceWins) {
    const std::string text = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [4, 3]> x, tensor<fp32, [2, 3]> u, tensor<fp32, [2, 3]> w) {
        tensor<fp32, [4, 3]> a = slice_update(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([2, 3]), update = u, x = x)[name = string("a")];
        tensor<fp32, [4, 3]> out = slice_update(begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, [2]>([3, 3]), update = w, x = a)[name = string("out")];
    } -> (out)";
    const auto fused = programFromText(text + ");\n}\n");
    const auto apart = programFromText(text + ", a);\n}\n");
    EXPECT_EQ(fused->function("main").stepCount(), 1u);
    EXPECT_EQ(apart->function("main").stepCount(), 2u);
    const std::vector<NamedInput> inputs = {{"x", f32({4, 3}, std::vector<float>(12, 9.0f))},
                                            {"u", f32({2, 3}, {1, 2, 3, 4, 5, 6})},
                                            {"w", f32({2, 3}, {-1, -2, -3, -4, -5, -6})}};
    const std::vector<float> expected = {1, 2, 3, -1, -2, -3, -4, -5, -6, 9, 9, 9};
    for (int run = 0; run < 2; ++run) {
        expectValues(runMain(*fused, inputs).at(0), expected, 0.0f);
        expectValues(runMain(*apart, inputs).at(0), expected, 0.0f);
    }
}

}  // namespace
}  // namespace platform::ml::program
