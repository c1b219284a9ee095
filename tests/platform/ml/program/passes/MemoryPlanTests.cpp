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

// Values sized at run time: a chain over an input with an open size, a view of one read later, and a
// fixed-size result computed from them.
constexpr const char* kOpenSizeProgram = R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [?, 3]> x) {
        tensor<fp32, [?, 3]> a = add(x = x, y = x)[name = string("a")];
        tensor<fp32, [?]> flat = reshape(shape = tensor<int32, [1]>([-1]), x = a)[name = string("flat")];
        tensor<fp32, [?, 3]> b = mul(x = x, y = fp32(3))[name = string("b")];
        tensor<fp32, [?, 3]> c = sub(x = b, y = x)[name = string("c")];
        tensor<fp32, [?]> e = add(x = flat, y = fp32(1))[name = string("e")];
        tensor<fp32, [3]> total = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = c)[name = string("total")];
        tensor<fp32, [?]> out = relu(x = e)[name = string("out")];
    } -> (out, total);
}
)";

/// Rows of x = [r, 3] with x[i][j] = scale * (i * 3 + j - 4).
Tensor openSizeRows(int64_t count, float scale) {
    std::vector<float> values;
    for (int64_t i = 0; i < count * 3; ++i)
        values.push_back(scale * static_cast<float>(i - 4));
    return f32({count, 3}, values);
}

std::vector<float> openSizeOut(int64_t count, float scale) {
    std::vector<float> values;
    for (int64_t i = 0; i < count * 3; ++i)
        values.push_back(std::max(0.0f, 2 * scale * static_cast<float>(i - 4) + 1));
    return values;
}

std::vector<float> openSizeTotal(int64_t count, float scale) {
    std::vector<float> values(3, 0.0f);
    for (int64_t i = 0; i < count * 3; ++i)
        values[static_cast<size_t>(i % 3)] += 2 * scale * static_cast<float>(i - 4);
    return values;
}

// Runs whose inputs repeat their shapes reuse the storage laid out for those shapes and the results
// of the runs before that nobody holds: after the first runs they take nothing more from the
// allocator, even while the caller keeps the previous run's results. A new shape is laid out anew and
// gives its right results; the shapes seen before are still kept.
TEST(MemoryPlan, RepeatedInputShapesTakeNoNewStorage) {
    const auto program = programFromText(kOpenSizeProgram);
    const FunctionPlan& main = program->function("main");
    std::vector<Tensor> previous;
    auto runAndCheck = [&](int64_t count, float scale) {
        auto outputs = main.run(std::vector<Tensor>{openSizeRows(count, scale)});
        expectValues(outputs[0], openSizeOut(count, scale));
        expectValues(outputs[1], openSizeTotal(count, scale));
        previous = std::move(outputs);
    };
    for (int run = 0; run < 3; ++run)
        runAndCheck(5, 1.0f + static_cast<float>(run));
    const auto settled = main.storageCounts();
    for (int run = 0; run < 6; ++run)
        runAndCheck(5, 0.5f * static_cast<float>(run));
    EXPECT_EQ(main.storageCounts().arenas, settled.arenas);
    EXPECT_EQ(main.storageCounts().tensors, settled.tensors);

    // Another shape, then the first again.
    for (int run = 0; run < 3; ++run)
        runAndCheck(9, 1.5f);
    const auto grown = main.storageCounts();
    EXPECT_GT(grown.tensors, settled.tensors);
    for (int run = 0; run < 3; ++run)
        runAndCheck(5, 2.0f);
    EXPECT_EQ(main.storageCounts().arenas, grown.arenas);
    // Only the results change storage: the earlier runs' are of the other shape.
    EXPECT_LE(main.storageCounts().tensors, grown.tensors + 2 * main.outputs().size());
}

// Results handed out stay as they were while later runs of the same and of other shapes go on.
TEST(MemoryPlan, EarlierResultsStayUnchangedByLaterRuns) {
    const auto program = programFromText(kOpenSizeProgram);
    const FunctionPlan& main = program->function("main");
    struct Kept {
        int64_t count;
        float scale;
        std::vector<Tensor> outputs;
    };
    std::vector<Kept> kept;
    const std::pair<int64_t, float> runs[] = {{4, 1}, {4, -2}, {4, 3}, {6, 1}, {4, 5}, {6, -1}, {4, 0.5f}, {4, 7}};
    for (const auto& [count, scale] : runs) {
        kept.push_back({count, scale, main.run(std::vector<Tensor>{openSizeRows(count, scale)})});
        for (const Kept& earlier : kept) {
            expectValues(earlier.outputs[0], openSizeOut(earlier.count, earlier.scale));
            expectValues(earlier.outputs[1], openSizeTotal(earlier.count, earlier.scale));
        }
    }
}

// A size that depends on the values, not on the inputs' shapes: a run that needs more room than the
// run that laid the shapes out gets storage of its own, one that needs less uses the room it has.
TEST(MemoryPlan, SizesThatDependOnValuesStillGetTheirRoom) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<int32, []> n) {
        tensor<int32, [?]> r = range_1d(end = n, start = int32(0), step = int32(1))[name = string("r")];
        tensor<int32, [?]> twice = mul(x = r, y = int32(2))[name = string("twice")];
        tensor<int32, [?]> shifted = add(x = twice, y = int32(1))[name = string("shifted")];
        tensor<int32, []> total = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = shifted)[name = string("total")];
    } -> (total);
}
)");
    const FunctionPlan& main = program->function("main");
    // The sum of 2i + 1 for i < n is n squared.
    for (const int32_t n : {10, 10, 10, 1000, 3, 10, 2000, 0, 10}) {
        const auto outputs = main.run(std::vector<Tensor>{i32({}, {n})});
        expectIntegers(outputs[0], {static_cast<int64_t>(n) * n});
    }
}

// A run that fails part way, with values of its arena still held by its steps, leaves nothing behind:
// the runs after it give their right values from the storage the runs before it settled on.
TEST(MemoryPlan, FailedRunGivesBackItsStorage) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [4]> x, tensor<int32, [2]> s) {
        tensor<fp32, [4]> a = add(x = x, y = x)[name = string("a")];
        tensor<fp32, [4]> b = mul(x = a, y = fp32(3))[name = string("b")];
        tensor<fp32, [?, ?]> f = fill(shape = s, value = fp32(1))[name = string("f")];
        tensor<fp32, []> t = reduce_sum(axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(false), x = f)[name = string("t")];
        tensor<fp32, [4]> y = add(x = b, y = t)[name = string("y")];
    } -> (y);
}
)");
    const FunctionPlan& main = program->function("main");
    auto runAndCheck = [&](float scale) {
        const auto outputs = main.run(std::vector<Tensor>{f32({4}, {scale, -scale, 2 * scale, 0}), i32({2}, {2, 3})});
        expectValues(outputs[0], {6 * scale + 6, -6 * scale + 6, 12 * scale + 6, 6});
    };
    for (int run = 0; run < 3; ++run)
        runAndCheck(static_cast<float>(run + 1));
    const auto settled = main.storageCounts();
    for (int failure = 0; failure < 2; ++failure) {
        // 10^10 values: more than a tensor may hold.
        const ProgramError error =
            errorOf([&] { main.run(std::vector<Tensor>{f32({4}, {1, 2, 3, 4}), i32({2}, {100000, 100000})}); });
        EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << error.what();
        for (int run = 0; run < 3; ++run)
            runAndCheck(0.5f * static_cast<float>(run - failure));
    }
    EXPECT_EQ(main.storageCounts().arenas, settled.arenas);
}

// A caller that hands each run's results back as the next run's inputs (a cache kept outside the
// model) alternates between two sets of storage instead of taking new storage for every run.
TEST(MemoryPlan, ResultsFedBackAsInputsAlternateBetweenTwoStorages) {
    const auto program = programFromText(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [1, 4]> cache, tensor<fp32, [1, 4]> x) {
        tensor<fp32, [1, 4]> grown = add(x = cache, y = x)[name = string("grown")];
        tensor<fp32, [1, 4]> next = mul(x = grown, y = fp32(2))[name = string("next")];
    } -> (next);
}
)");
    const FunctionPlan& main = program->function("main");
    Tensor cache = f32({1, 4}, {0, 0, 0, 0});
    std::vector<float> expected{0, 0, 0, 0};
    std::vector<const void*> storages;
    uint64_t settled = 0;
    for (int run = 0; run < 8; ++run) {
        const std::vector<float> step{1, -1, 0.5f, static_cast<float>(run)};
        auto outputs = main.run(std::vector<Tensor>{cache, f32({1, 4}, step)});
        for (size_t i = 0; i < 4; ++i)
            expected[i] = 2 * (expected[i] + step[i]);
        expectValues(outputs[0], expected);
        cache = std::move(outputs[0]);
        storages.push_back(cache.rawData());
        if (run == 2) settled = main.storageCounts().tensors;
    }
    EXPECT_EQ(main.storageCounts().tensors, settled);
    for (size_t run = 4; run < storages.size(); ++run)
        EXPECT_EQ(storages[run], storages[run - 2]);
}

}  // namespace
}  // namespace platform::ml::program
