// The memory plan, the last of the plan passes.
#include <gtest/gtest.h>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Intermediate values share storage planned at load: a value read later through a view keeps its
// place until then, and a value returned (here through a view) is never in shared storage, so a
// later run cannot change an earlier run's results.
TEST(MemoryPlan, ReusesStorageOnlyWhereLifetimesDoNotOverlap) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [2, 3]> x) {
        tensor<fp32, [2, 3]> a = add(x = x, y = x)[name = string("a")];
        tensor<fp32, [3, 2]> v = reshape(shape = tensor<int32, [2]>([3, 2]), x = a)[name = string("v")];
        tensor<fp32, [2, 3]> b = mul(x = x, y = fp32(3))[name = string("b")];
        tensor<fp32, [2, 3]> c = add(x = b, y = b)[name = string("c")];
        tensor<fp32, [2, 3]> d = sub(x = c, y = x)[name = string("d")];
        tensor<fp32, [2, 3]> back = reshape(shape = tensor<int32, [2]>([2, 3]), x = v)[name = string("back")];
        tensor<fp32, [2, 3]> e = add(x = back, y = d)[name = string("e")];
        tensor<fp32, [2, 3]> f = relu(x = e)[name = string("f")];
        tensor<fp32, [2, 3]> p = mul(x = x, y = fp32(5))[name = string("p")];
        tensor<fp32, [2, 3]> q = add(x = p, y = x)[name = string("q")];
        tensor<fp32, [6]> w = reshape(shape = tensor<int32, [1]>([6]), x = q)[name = string("w")];
    } -> (f, w);
}
)");
    const FunctionPlan& main = program->function("main");
    const auto first = main.run(std::vector<Tensor>{f32({2, 3}, {1, -2, 3, -4, 5, -6})});
    expectValues(first[0], {7, 0, 21, 0, 35, 0});
    expectValues(first[1], {6, -12, 18, -24, 30, -36});
    auto second = main.run(std::vector<Tensor>{f32({2, 3}, {-1, 1, -1, 1, -1, 1})});
    expectValues(second[0], {0, 7, 0, 7, 0, 7});
    expectValues(second[1], {-6, 6, -6, 6, -6, 6});
    expectValues(first[0], {7, 0, 21, 0, 35, 0});
    expectValues(first[1], {6, -12, 18, -24, 30, -36});

    // Results nobody holds any more are filled again by the next run.
    const void* released = second[0].rawData();
    { const auto dropped = std::move(second); }
    const auto third = main.run(std::vector<Tensor>{f32({2, 3}, {2, 2, 2, 2, 2, 2})});
    expectValues(third[0], {14, 14, 14, 14, 14, 14});
    expectValues(third[1], {12, 12, 12, 12, 12, 12});
    EXPECT_EQ(third[0].rawData(), released);
    expectValues(first[0], {7, 0, 21, 0, 35, 0});
}

}  // namespace
}  // namespace platform::ml::program
