// Kernels on tensors large enough to be split across the thread pool (activations, broadcast
// arithmetic, softmax, layer_norm, batch_norm, attention with many rows) and the split matrix
// product, against straightforward reference computations; the parallel loop itself.
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// Deterministic values in [-scale, scale), less regular than `ramp`.
std::vector<float> noise(int64_t count, float scale, uint32_t seed) {
    std::vector<float> values(static_cast<size_t>(count));
    for (auto& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = scale * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return values;
}

TEST(ParallelKernelTest, LargeActivationsMatchTheFormula) {
    constexpr int64_t count = 200003;  // several chunks and a short last one
    const auto x = noise(count, 8.0f, 1);
    std::vector<float> silu, sigmoid;
    for (float v : x) {
        const double s = 1.0 / (1.0 + std::exp(-static_cast<double>(v)));
        sigmoid.push_back(static_cast<float>(s));
        silu.push_back(static_cast<float>(v * s));
    }
    const Shape shape{1, count};
    expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, "tensor<fp32, [1, 200003]>", "silu(x = x)"),
                 silu);
    expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, "tensor<fp32, [1, 200003]>", "sigmoid(x = x)"),
                 sigmoid);
    std::vector<float> halfSilu;
    for (float v : roundedToHalf(x))
        halfSilu.push_back(static_cast<float>(v / (1.0 + std::exp(-static_cast<double>(v)))));
    expectValues(runOperation("ios15", {{"x", f16(shape, x)}}, "tensor<fp16, [1, 200003]>", "silu(x = x)"),
                 roundedToHalf(halfSilu), 2e-3f);
}

TEST(ParallelKernelTest, LargeBroadcastArithmetic) {
    struct Case {
        Shape x, y;
    };
    // Same shapes and a scalar operand take the split flat path; broadcasts along rows, columns
    // or the outer dimension are split along the outer dimension.
    const Shape out{3, 300, 257};
    // Index into an operand of `shape` (right-aligned against `out`) of output element i.
    auto operandIndex = [&](const Shape& shape, int64_t i) {
        const int64_t coordinates[3] = {i / (300 * 257), i / 257 % 300, i % 257};
        int64_t index = 0;
        const size_t shift = out.size() - shape.size();
        for (size_t d = 0; d < shape.size(); ++d)
            index = index * shape[d] + (shape[d] == 1 ? 0 : coordinates[d + shift]);
        return static_cast<size_t>(index);
    };
    for (const Case& c : std::vector<Case>{{{3, 300, 257}, {3, 300, 257}},
                                           {{3, 300, 257}, {}},
                                           {{}, {3, 300, 257}},
                                           {{3, 300, 257}, {1, 1, 257}},
                                           {{3, 300, 257}, {300, 1}},
                                           {{3, 1, 257}, {1, 300, 257}},
                                           {{3, 1, 1}, {300, 257}}}) {
        const int64_t xCount = platform::ml::elementCount(c.x), yCount = platform::ml::elementCount(c.y);
        const auto x = noise(xCount, 3.0f, 2), y = noise(yCount, 3.0f, 3);
        std::vector<float> sum, difference;
        for (int64_t i = 0; i < platform::ml::elementCount(out); ++i) {
            const float a = x[operandIndex(c.x, i)];
            const float b = y[operandIndex(c.y, i)];
            sum.push_back(a + b);
            difference.push_back(a - b);
        }
        SCOPED_TRACE(shapeText(c.x) + " and " + shapeText(c.y));
        const std::vector<NamedInput> inputs = {{"x", f32(c.x, x)}, {"y", f32(c.y, y)}};
        expectValues(runOperation("ios15", inputs, "tensor<fp32, [3, 300, 257]>", "add(x = x, y = y)"), sum);
        expectValues(runOperation("ios15", inputs, "tensor<fp32, [3, 300, 257]>", "sub(x = x, y = y)"),
                     difference);
    }
}

TEST(ParallelKernelTest, LargeSoftmaxAlongLastAndInnerAxes) {
    const Shape shape{6, 131, 97};
    const auto x = noise(platform::ml::elementCount(shape), 10.0f, 4);
    for (int axis : {2, 1}) {
        const int64_t size = shape[static_cast<size_t>(axis)];
        const int64_t inner = axis == 2 ? 1 : shape[2];
        std::vector<float> expected(x.size());
        for (int64_t o = 0; o < shape[0] * (axis == 2 ? shape[1] : 1); ++o)
            for (int64_t i = 0; i < inner; ++i) {
                const int64_t base = o * size * inner + i;
                double maximum = -INFINITY, sum = 0;
                for (int64_t j = 0; j < size; ++j)
                    maximum = std::max<double>(maximum, x[static_cast<size_t>(base + j * inner)]);
                for (int64_t j = 0; j < size; ++j)
                    sum += std::exp(x[static_cast<size_t>(base + j * inner)] - maximum);
                for (int64_t j = 0; j < size; ++j)
                    expected[static_cast<size_t>(base + j * inner)] = static_cast<float>(
                        std::exp(x[static_cast<size_t>(base + j * inner)] - maximum) / sum);
            }
        SCOPED_TRACE(axis);
        expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, "tensor<fp32, [6, 131, 97]>",
                                  "softmax(axis = int32(" + std::to_string(axis) + "), x = x)"),
                     expected);
    }
}

TEST(ParallelKernelTest, LargeLayerNormOverContiguousAndStridedAxes) {
    const Shape shape{4, 150, 77};
    const auto x = noise(platform::ml::elementCount(shape), 4.0f, 5);
    struct Case {
        std::string axes;
        int64_t size, inner;  // normalised size and the distance between its elements
        std::vector<float> gamma, beta;
    };
    const std::vector<Case> cases = {{"[-1]", 77, 1, noise(77, 1.0f, 6), noise(77, 1.0f, 7)},
                                     {"[1]", 150, 77, noise(150, 1.0f, 8), noise(150, 1.0f, 9)}};
    for (const Case& c : cases) {
        std::vector<float> expected(x.size());
        const int64_t groups = platform::ml::elementCount(shape) / c.size;
        for (int64_t g = 0; g < groups; ++g) {
            const int64_t base = (g / c.inner) * c.size * c.inner + g % c.inner;
            double mean = 0, variance = 0;
            for (int64_t j = 0; j < c.size; ++j)
                mean += x[static_cast<size_t>(base + j * c.inner)];
            mean /= static_cast<double>(c.size);
            for (int64_t j = 0; j < c.size; ++j)
                variance += std::pow(x[static_cast<size_t>(base + j * c.inner)] - mean, 2);
            variance /= static_cast<double>(c.size);
            for (int64_t j = 0; j < c.size; ++j) {
                const auto index = static_cast<size_t>(base + j * c.inner);
                expected[index] = static_cast<float>((x[index] - mean) / std::sqrt(variance + 1e-5) *
                                                         c.gamma[static_cast<size_t>(j)] +
                                                     c.beta[static_cast<size_t>(j)]);
            }
        }
        SCOPED_TRACE(c.axes);
        const std::string vector = "tensor<fp32, [" + std::to_string(c.size) + "]>";
        const std::vector<NamedInput> inputs = {
            {"x", f32(shape, x)}, {"gamma", f32({c.size}, c.gamma)}, {"beta", f32({c.size}, c.beta)}};
        const auto program = programFromText(
            "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [4, 150, 77]> x, " + vector + " gamma, " +
            vector +
            " beta) {\n        tensor<fp32, [4, 150, 77]> out = layer_norm(axes = tensor<int32, [1]>(" +
            c.axes +
            "), beta = beta, epsilon = fp32(1e-5), gamma = gamma, x = x)[name = string(\"op\")];\n    } -> "
            "(out);\n}\n");
        expectValues(runMain(*program, inputs).at(0), expected, 2e-5f);
    }
}

TEST(ParallelKernelTest, LargeBatchNorm) {
    const Shape shape{2, 64, 1000};
    const auto x = noise(platform::ml::elementCount(shape), 4.0f, 10);
    const auto mean = noise(64, 1.0f, 11), gamma = noise(64, 2.0f, 12), beta = noise(64, 1.0f, 13);
    std::vector<float> variance = noise(64, 0.5f, 14);
    for (auto& v : variance)
        v += 1.0f;
    std::vector<float> expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t c = (i / 1000) % 64;
        expected[i] =
            static_cast<float>((x[i] - mean[c]) / std::sqrt(variance[c] + 1e-5) * gamma[c] + beta[c]);
    }
    const std::vector<NamedInput> inputs = {{"x", f32(shape, x)},
                                            {"mean", f32({64}, mean)},
                                            {"variance", f32({64}, variance)},
                                            {"gamma", f32({64}, gamma)},
                                            {"beta", f32({64}, beta)}};
    expectValues(
        runOperation("ios15", inputs, "tensor<fp32, [2, 64, 1000]>",
                     "batch_norm(beta = beta, gamma = gamma, mean = mean, variance = variance, x = x)"),
        expected, 2e-5f);
}

TEST(ParallelKernelTest, AttentionWithManyRowsPerHead) {
    constexpr int64_t heads = 6, l = 40, s = 33, e = 16;
    const auto q = noise(heads * l * e, 1.0f, 15), k = noise(heads * s * e, 1.0f, 16),
               v = noise(heads * s * e, 1.0f, 17);
    std::vector<float> expected;
    for (int64_t h = 0; h < heads; ++h)
        for (int64_t i = 0; i < l; ++i) {
            std::vector<double> scores(static_cast<size_t>(s));
            double maximum = -INFINITY, sum = 0;
            for (int64_t j = 0; j < s; ++j) {
                double dot = 0;
                for (int64_t x = 0; x < e; ++x)
                    dot += static_cast<double>(q[static_cast<size_t>((h * l + i) * e + x)]) *
                           k[static_cast<size_t>((h * s + j) * e + x)];
                scores[static_cast<size_t>(j)] = dot / std::sqrt(double{e});
                maximum = std::max(maximum, scores[static_cast<size_t>(j)]);
            }
            for (auto& score : scores)
                sum += (score = std::exp(score - maximum));
            for (int64_t x = 0; x < e; ++x) {
                double value = 0;
                for (int64_t j = 0; j < s; ++j)
                    value +=
                        scores[static_cast<size_t>(j)] / sum * v[static_cast<size_t>((h * s + j) * e + x)];
                expected.push_back(static_cast<float>(value));
            }
        }
    const std::vector<NamedInput> inputs = {
        {"q", f32({1, heads, l, e}, q)}, {"k", f32({1, heads, s, e}, k)}, {"v", f32({1, heads, s, e}, v)}};
    expectValues(runOperation("ios18", inputs, "tensor<fp32, [1, 6, 40, 16]>",
                              "scaled_dot_product_attention(key = k, query = q, value = v)"),
                 expected, 1e-4f);
}

TEST(ParallelKernelTest, LargeTransposes) {
    struct Case {
        Shape shape;
        std::vector<int64_t> perm;
    };
    // Channels to time (split along the output's second dimension: the first has size 1) and heads
    // to the front (split along the first); fp32 and fp16 copy elements of different widths. The
    // last two axes exchanged: one matrix or a stack of them, sides that fill no whole tile, a part
    // of the pool's split ending inside a matrix.
    for (const Case& c : std::vector<Case>{{{1, 300, 500}, {0, 2, 1}},
                                           {{3, 188, 8, 32}, {2, 1, 0, 3}},
                                           {{1030, 70}, {1, 0}},
                                           {{5, 37, 29}, {0, 2, 1}},
                                           {{2, 3, 70, 1031}, {0, 1, 3, 2}},
                                           {{3, 1, 9}, {0, 2, 1}}}) {
        const int64_t count = platform::ml::elementCount(c.shape);
        std::vector<float> x(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(i % 2000);  // exact in fp16
        Shape out;
        for (int64_t axis : c.perm)
            out.push_back(c.shape[static_cast<size_t>(axis)]);
        std::vector<int64_t> inStrides(c.shape.size(), 1);
        for (size_t d = c.shape.size() - 1; d-- > 0;)
            inStrides[d] = inStrides[d + 1] * c.shape[d + 1];
        std::vector<float> expected;
        for (int64_t i = 0; i < count; ++i) {
            int64_t rest = i, source = 0;
            for (size_t d = out.size(); d-- > 0;) {
                source += (rest % out[d]) * inStrides[static_cast<size_t>(c.perm[d])];
                rest /= out[d];
            }
            expected.push_back(x[static_cast<size_t>(source)]);
        }
        std::string perm;
        for (int64_t axis : c.perm)
            perm += (perm.empty() ? "" : ", ") + std::to_string(axis);
        const std::string call =
            "transpose(perm = tensor<int32, [" + std::to_string(c.perm.size()) + "]>([" + perm + "]), x = x)";
        SCOPED_TRACE(shapeText(c.shape));
        expectValues(
            runOperation("ios15", {{"x", f32(c.shape, x)}}, "tensor<fp32, " + shapeText(out) + ">", call),
            expected, 0.0f);
        expectValues(
            runOperation("ios15", {{"x", f16(c.shape, x)}}, "tensor<fp16, " + shapeText(out) + ">", call),
            expected, 0.0f);
    }
}

TEST(MatrixProductTest, SplitProductsMatchTheDefinition) {
    struct Case {
        bool transposeA, transposeB;
        int64_t m, n, k;
        float beta;
    };
    // Large enough to be split by columns (n ≥ m) or by rows (m > n), with either operand transposed,
    // padded leading dimensions, and accumulation into C (beta = 1); a small one is not split.
    // A few rows are matrix–vector products (split by columns when large), which must not read C
    // when beta is 0 (it may hold anything, NaN included).
    const std::vector<Case> cases = {{false, false, 40, 700, 300, 0.0f}, {false, true, 40, 700, 300, 1.0f},
                                     {true, false, 700, 40, 300, 0.0f},  {true, true, 700, 40, 300, 1.0f},
                                     {false, true, 3, 5, 7, 1.0f},       {false, true, 1, 2000, 300, 0.0f},
                                     {false, false, 1, 2000, 300, 0.0f}, {false, true, 4, 900, 300, 1.0f},
                                     {false, false, 2, 30, 20, 0.0f}};
    for (const Case& c : cases) {
        const int64_t aRows = c.transposeA ? c.k : c.m, aColumns = c.transposeA ? c.m : c.k;
        const int64_t bRows = c.transposeB ? c.n : c.k, bColumns = c.transposeB ? c.k : c.n;
        const int64_t lda = aColumns + 3, ldb = bColumns + 5, ldc = c.n + 2;
        const auto a = noise(aRows * lda, 1.0f, 20), b = noise(bRows * ldb, 1.0f, 21);
        auto initial = noise(c.m * ldc, 1.0f, 22);
        if (c.beta == 0.0f)
            for (int64_t i = 0; i < c.m; ++i)
                std::fill(initial.begin() + i * ldc, initial.begin() + i * ldc + c.n,
                          std::numeric_limits<float>::quiet_NaN());
        std::vector<float> result = initial;
        multiplyMatrices(c.transposeA, c.transposeB, c.m, c.n, c.k, 0.5f, a.data(), lda, b.data(), ldb,
                         c.beta, result.data(), ldc);
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k) +
                     (c.transposeA ? " A^T" : "") + (c.transposeB ? " B^T" : ""));
        for (int64_t i = 0; i < c.m; ++i) {
            for (int64_t j = 0; j < ldc; ++j) {
                const auto index = static_cast<size_t>(i * ldc + j);
                if (j >= c.n) {
                    ASSERT_EQ(result[index], initial[index]) << "padding written at " << i << ", " << j;
                    continue;
                }
                double dot = 0;
                for (int64_t x = 0; x < c.k; ++x) {
                    const float left = c.transposeA ? a[static_cast<size_t>(x * lda + i)]
                                                    : a[static_cast<size_t>(i * lda + x)];
                    const float right = c.transposeB ? b[static_cast<size_t>(j * ldb + x)]
                                                     : b[static_cast<size_t>(x * ldb + j)];
                    dot += static_cast<double>(left) * right;
                }
                const double expected = 0.5 * dot + (c.beta == 0.0f ? 0.0 : c.beta * initial[index]);
                ASSERT_NEAR(result[index], expected, 1e-4 * std::max(1.0, std::fabs(expected)))
                    << "at " << i << ", " << j;
            }
        }
    }
}

}  // namespace
}  // namespace platform::ml::program

namespace platform::ml::program {
namespace {

TEST(ParallelForTest, CoversEveryIndexOnceFromSeveralThreadsWithNestedLoops) {
    // Four callers at once (one has the loop team, the others fall back to the pool), each loop
    // running a nested loop in every chunk; every index must be visited exactly once.
    constexpr int64_t kOuter = 64, kInner = 1000;
    std::vector<std::vector<std::atomic<int>>> visits(4);
    for (auto& caller : visits)
        caller = std::vector<std::atomic<int>>(kOuter * kInner);
    std::vector<std::thread> callers;
    for (size_t c = 0; c < visits.size(); ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 5; ++round)
                parallelFor(kOuter, 3, [&](int64_t begin, int64_t end) {
                    for (int64_t o = begin; o < end; ++o)
                        parallelFor(kInner, 100, [&](int64_t innerBegin, int64_t innerEnd) {
                            for (int64_t i = innerBegin; i < innerEnd; ++i)
                                visits[c][static_cast<size_t>(o * kInner + i)].fetch_add(1);
                        });
                });
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (const auto& caller : visits)
        for (const auto& count : caller)
            ASSERT_EQ(count.load(), 5);
}

TEST(ParallelForTest, BackToBackLoopsRunEachChunkOnceAndNoneAfterTheirLoopReturns) {
    // Thousands of short loops of varying sizes one after the other: the team's members still
    // looking at a finished loop must never claim a chunk of the next one, nor run one late.
    constexpr int kLoops = 3000;
    std::vector<std::atomic<int>> visits(64);
    std::atomic<int> current{-1};
    std::atomic<int> strays{0};
    for (int loop = 0; loop < kLoops; ++loop) {
        const int64_t count = 2 + loop % 61;
        const int64_t grain = 1 + loop % 3;
        for (auto& visit : visits)
            visit.store(0);
        current.store(loop);
        parallelFor(count, grain, [&, loop](int64_t begin, int64_t end) {
            // Chunks of `grain` on the team; one range when the process runs one thread.
            if (concurrency::ThreadPool::processThreadCount() > 1) {
                ASSERT_LE(end - begin, grain);
            }
            for (int64_t i = begin; i < end; ++i)
                visits[static_cast<size_t>(i)].fetch_add(1);
            if (current.load() != loop) strays.fetch_add(1);
        });
        current.store(-1);
        for (int64_t i = 0; i < static_cast<int64_t>(visits.size()); ++i)
            ASSERT_EQ(visits[static_cast<size_t>(i)].load(), i < count ? 1 : 0)
                << "loop " << loop << " index " << i;
    }
    EXPECT_EQ(strays.load(), 0);
}

TEST(ParallelForTest, LoopsAfterIdleGapsFinishEveryChunkBeforeReturning) {
    // The team's members spin, then yield, then sleep between loops, and join each loop from any of
    // those; every chunk must have run, and finished, when the loop returns, whichever threads ran it.
    struct Case {
        const char* name;
        std::chrono::microseconds gap;
    };
    const Case cases[] = {{"back to back, members spinning", std::chrono::microseconds(0)},
                          {"members yielding", std::chrono::microseconds(300)},
                          {"members asleep", std::chrono::microseconds(8000)}};
    constexpr int64_t kCount = 97;
    for (const auto& c : cases) {
        for (int loop = 0; loop < 12; ++loop) {
            std::vector<std::atomic<int>> visits(kCount);
            std::atomic<int> running{0};
            const int64_t grain = 1 + loop % 4;
            parallelFor(kCount, grain, [&](int64_t begin, int64_t end) {
                running.fetch_add(1);
                for (int64_t i = begin; i < end; ++i)
                    visits[static_cast<size_t>(i)].fetch_add(1);
                // Long enough that other threads claim chunks while this one runs.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                running.fetch_sub(1);
            });
            ASSERT_EQ(running.load(), 0) << c.name << ", loop " << loop;
            for (int64_t i = 0; i < kCount; ++i)
                ASSERT_EQ(visits[static_cast<size_t>(i)].load(), 1)
                    << c.name << ", loop " << loop << ", index " << i;
            std::this_thread::sleep_for(c.gap);
        }
    }
}

TEST(ParallelForTest, RethrowsAChunksExceptionAfterTheOtherChunksEnd) {
    if (concurrency::ThreadPool::processThreadCount() == 1)
        GTEST_SKIP() << "one thread runs the loop as one range, with no other chunk to finish";
    std::atomic<int> finished{0};
    EXPECT_THROW(parallelFor(64, 1,
                             [&](int64_t begin, int64_t) {
                                 if (begin == 17) throw std::runtime_error("chunk 17");
                                 finished.fetch_add(1);
                             }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 63);
    // The team is free again afterwards.
    std::atomic<int64_t> sum{0};
    parallelFor(1000, 10, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            sum.fetch_add(i);
    });
    EXPECT_EQ(sum.load(), 999 * 1000 / 2);
}

TEST(ParallelForTest, AChunkThatWaitsHasTheRestOfItsThreadsShareTakenByOthers) {
    // Each thread starts on a share of the chunks of its own; a thread held up in one chunk (here, one
    // that waits for every other chunk to end) must have the rest of its share run by the others, or
    // the loop never ends. Every chunk takes its turn as the one that waits, which puts it at the
    // start, middle and end of a share, the caller's included.
    if (concurrency::ThreadPool::processThreadCount() == 1)
        GTEST_SKIP() << "one thread runs the loop as one range";
    for (const int64_t count : {int64_t{5}, int64_t{24}, int64_t{61}}) {
        for (int64_t waiting = 0; waiting < count; ++waiting) {
            std::atomic<int64_t> ended{0};
            std::atomic<bool> gaveUp{false};
            parallelFor(count, 1, [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i) {
                    if (i == waiting) {
                        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (ended.load() != count - 1 && !gaveUp.load()) {
                            if (std::chrono::steady_clock::now() > deadline) gaveUp.store(true);
                            std::this_thread::yield();
                        }
                    }
                    ended.fetch_add(1);
                }
            });
            ASSERT_FALSE(gaveUp.load()) << count << " chunks, chunk " << waiting << " waited in vain";
            ASSERT_EQ(ended.load(), count);
        }
    }
}

TEST(ParallelForTest, EvenPartsGiveEveryThreadAsManyJobs) {
    struct Case {
        int64_t groups, parts, threads, expected;
    };
    for (const Case& c : std::vector<Case>{
             {8, 2, 6, 3},   // 16 jobs on 6 threads, 8 with fewer: 24, 4 to a thread
             {8, 4, 6, 3},   // 32 blocks on 6 threads: 24, fewer before more
             {4, 4, 6, 3},   // 16 on 6: 12
             {2, 3, 4, 2},   // 6 on 4: 4
             {3, 3, 4, 4},   // 9 on 4, 6 with fewer: 12
             {8, 2, 8, 2},   // already even
             {12, 1, 6, 1},  // already even with one part each
             {11, 2, 6, 2},  // 22 on 6: nothing even from 11 to 44 jobs, left as it was
             {5, 2, 6, 2},   // 10 on 6: 5 would leave a thread idle, 30 needs 6 parts
             {7, 3, 1, 3},   // one thread
             {0, 2, 6, 2},   // nothing to share
         }) {
        SCOPED_TRACE(std::to_string(c.groups) + " x " + std::to_string(c.parts) + " on " +
                     std::to_string(c.threads));
        EXPECT_EQ(evenParts(c.groups, c.parts, c.threads), c.expected);
    }
}

}  // namespace
}  // namespace platform::ml::program
