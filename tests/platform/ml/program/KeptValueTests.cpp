// Values kept between runs: steps that follow from inputs alone are skipped while those inputs hold the
// bytes they held in the run before, and every result is the bytes a run from scratch gives.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "platform/ml/program/FunctionPlan+Internal.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

std::string weightText(int64_t count, float scale) {
    return listText(ramp(count, scale), [](float value) { return std::to_string(value); });
}

/// Keys and values projected from `enc` (rows left open) and attended by a query projected from `x`;
/// the projected keys are returned as well.
std::string attentionProgram() {
    return R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [?, 8]> enc, tensor<fp32, [1, 8]> x) {
        tensor<fp32, [8, 8]> wk = const()[name = string("wk"), val = tensor<fp32, [8, 8]>()" +
           weightText(64, 0.05f) + R"()];
        tensor<fp32, [8, 8]> wq = const()[name = string("wq"), val = tensor<fp32, [8, 8]>()" +
           weightText(64, 0.03f) + R"()];
        tensor<fp32, [?, 8]> k = linear(weight = wk, x = enc)[name = string("k")];
        tensor<fp32, [?, 8]> kr = relu(x = k)[name = string("kr")];
        tensor<fp32, [?, 8]> ke = exp(x = kr)[name = string("ke")];
        tensor<fp32, [1, 8]> q = linear(weight = wq, x = x)[name = string("q")];
        tensor<fp32, [1, ?]> s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = q, y = ke)[name = string("s")];
        tensor<fp32, [1, 8]> c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = s, y = kr)[name = string("c")];
    } -> (c, kr);
}
)";
}

std::shared_ptr<const LoadedProgram> loadWith(const std::string& text, const Limits& limits = {}) {
    LoadedProgram::Options options;
    options.limits = limits;
    return LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"test.mil", limits}), options);
}

Tensor encoderRows(int64_t rows, uint32_t seed) {
    return f32({rows, 8}, normalValues(static_cast<size_t>(rows * 8), 1.0f, seed));
}

/// Each result byte for byte as a plan that never ran before gives it for the same inputs.
void expectAsFromScratch(const std::vector<Tensor>& results, const std::string& text,
                         const std::vector<Tensor>& inputs) {
    const auto fresh = loadWith(text)->function("main").run(inputs);
    ASSERT_EQ(results.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_EQ(results[i].shape(), fresh[i].shape()) << "result " << i;
        EXPECT_EQ(std::memcmp(results[i].rawData(), fresh[i].rawData(), fresh[i].byteCount()), 0)
            << "result " << i;
    }
}

/// Writes one float of a tensor where it lies, as a caller writes into memory it lends again.
void writeInPlace(const Tensor& tensor, int64_t index, float value) {
    static_cast<float*>(const_cast<void*>(tensor.rawData()))[index] = value;
}

// A sequence of runs on one plan: the encoder states each run gets (new ones from a seed and a row
// count, so that the same seed and rows give the same bytes in other storage; the previous run's tensor
// again; or that tensor with one bit flipped where it lies, as a caller writes into memory it lends
// again), with the query changing at every run, and how many runs may take the projected keys from
// the run before. The first run that finds the states unchanged computes and keeps them; later runs
// with the same states take them; a run that repeats the one before (the same query too) is computed
// whole and leaves what is kept for the next.
TEST(KeptValues, StepsOfUnchangedInputsAreSkippedAndResultsStayExact) {
    enum class Encoder { fresh, same, flipped };
    struct Run {
        Encoder encoder;
        int64_t rows = 4;
        uint32_t seed = 1;
        bool sameQuery = false;  // the query of the run before
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        uint64_t reused;
        Limits limits = {};
    };
    Limits tight;
    tight.maxKeptBytes = 64;
    const Run fresh1{Encoder::fresh, 4, 1};
    const Run same{Encoder::same};
    const std::vector<Case> cases = {
        {"unchanged", {fresh1, fresh1, fresh1, same, fresh1}, 3},
        {"one bit flipped in place", {fresh1, same, {Encoder::flipped}, same, same}, 2},
        {"a row more", {fresh1, fresh1, {Encoder::fresh, 5, 1}, same, same}, 2},
        {"alternating", {fresh1, {Encoder::fresh, 4, 2}, fresh1, {Encoder::fresh, 4, 2}, fresh1}, 0},
        {"changed, then kept again", {fresh1, same, same, {Encoder::fresh, 4, 3}, same, same}, 3},
        {"more than the bound", {fresh1, same, same, same}, 0, tight},
        {"a repeat is computed whole",
         {fresh1, same, same, {Encoder::same, 4, 1, true}, {Encoder::same, 4, 1, true}, same},
         2},
    };
    const std::string text = attentionProgram();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto program = loadWith(text, test.limits);
        const FunctionPlan& main = program->function("main");
        Tensor encoder;
        uint32_t step = 0;
        for (const Run& run : test.runs) {
            if (run.encoder == Encoder::fresh) {
                encoder = encoderRows(run.rows, run.seed);
            } else if (run.encoder == Encoder::flipped) {
                const int64_t last = encoder.elementCount() - 1;
                uint32_t bits = 0;
                std::memcpy(&bits, static_cast<const float*>(encoder.rawData()) + last, sizeof bits);
                bits ^= 1u;
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                writeInPlace(encoder, last, value);
            }
            if (!run.sameQuery) ++step;
            const std::vector<Tensor> inputs{encoder, f32({1, 8}, normalValues(8, 1.0f, 100 + step))};
            expectAsFromScratch(main.run(inputs), text, inputs);
        }
        EXPECT_EQ(main.keptCounts().runs, test.reused);
        if (test.reused > 0) {
            // The projection, its activation and its exponential (fused or not) were not run again.
            EXPECT_GE(main.keptCounts().skippedSteps, test.reused);
        } else {
            EXPECT_EQ(main.keptCounts().skippedSteps, 0u);
        }
    }
}

// A kept value that is also a result is handed out as a copy: writing into a result does not change
// what the next run takes.
TEST(KeptValues, AKeptResultIsACopy) {
    const std::string text = attentionProgram();
    const auto program = loadWith(text);
    const FunctionPlan& main = program->function("main");
    const Tensor encoder = encoderRows(4, 1);
    for (uint32_t run = 0; run < 5; ++run) {
        const std::vector<Tensor> inputs{encoder, f32({1, 8}, normalValues(8, 1.0f, 200 + run))};
        auto results = main.run(inputs);
        expectAsFromScratch(results, text, inputs);
        std::memset(results[1].mutableRawData(), 0x7f, results[1].byteCount());
    }
    EXPECT_EQ(main.keptCounts().runs, 3u);
}

// A kept value read only inside the branches of a cond is held for them (the cond runs at every run).
TEST(KeptValues, ValuesReadInsideBranchesAreHeld) {
    const std::string text = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [4]> enc, tensor<fp32, [4]> x) {
        tensor<fp32, [4]> k = mul(x = enc, y = fp32(3))[name = string("k")];
        tensor<fp32, [4]> ke = exp(x = k)[name = string("ke")];
        fp32 total = reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(false), x = x)[name = string("t")];
        bool p = greater(x = total, y = fp32(0))[name = string("p")];
        tensor<fp32, [4]> y = cond(pred = p)[name = string("c")] {
            tensor<fp32, [4]> a = add(x = ke, y = x)[name = string("a")];
        } -> (a) {
            tensor<fp32, [4]> b = sub(x = ke, y = x)[name = string("b")];
        } -> (b);
    } -> (y);
}
)";
    const auto program = loadWith(text);
    const FunctionPlan& main = program->function("main");
    const Tensor encoder = f32({4}, {0.5f, -1, 0.25f, 2});
    for (int run = 0; run < 6; ++run) {
        const float sign = run % 2 == 0 ? 1.0f : -1.0f;
        const std::vector<Tensor> inputs{encoder,
                                         f32({4}, {sign * 1, sign * 2, static_cast<float>(run), 0.5f})};
        expectAsFromScratch(main.run(inputs), text, inputs);
    }
    EXPECT_EQ(main.keptCounts().runs, 4u);
}

// What reads a state or draws random values is computed at every run, however unchanged the inputs.
TEST(KeptValues, StatesAndRandomDrawsAreNeverKept) {
    const auto stateful = programFromText(R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [4]> x, state<tensor<fp32, [4]>> s) {
        tensor<fp32, [4]> old = read_state(input = s)[name = string("r")];
        tensor<fp32, [4]> sum = add(x = old, y = x)[name = string("a")];
        write_state(data = sum, input = s)[name = string("w")];
        tensor<fp32, [4]> twice = mul(x = sum, y = fp32(2))[name = string("m")];
    } -> (twice);
}
)");
    const FunctionPlan& accumulate = stateful->function("main");
    std::vector<Tensor> states{f32({4}, {0, 0, 0, 0})};
    const Tensor x = f32({4}, {1, 2, 3, 4});
    for (float run = 1; run <= 4; ++run) {
        const auto results = accumulate.run(std::vector<Tensor>{x}, states);
        expectValues(results[0], {2 * run, 4 * run, 6 * run, 8 * run}, 0.0f);
    }
    EXPECT_EQ(accumulate.keptCounts().runs, 0u);

    const auto random = programFromText(R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [64]> x) {
        tensor<int32, [1]> shape = const()[name = string("shape"), val = tensor<int32, [1]>([64])];
        tensor<fp32, [64]> noise = random_uniform(shape = shape)[name = string("n")];
        tensor<fp32, [64]> noisy = add(x = noise, y = x)[name = string("a")];
        tensor<fp32, [64]> scaled = mul(x = noisy, y = fp32(3))[name = string("m")];
    } -> (scaled);
}
)");
    const FunctionPlan& draw = random->function("main");
    const Tensor same = f32({64}, ramp(64));
    std::vector<std::vector<float>> draws;
    for (int run = 0; run < 4; ++run)
        draws.push_back(draw.run(std::vector<Tensor>{same})[0].toFloat32());
    EXPECT_NE(draws[2], draws[1]);
    EXPECT_NE(draws[3], draws[2]);
    EXPECT_EQ(draw.keptCounts().runs, 0u);
}

// Two threads run one plan at once, each with encoder states of its own that stay the same: whichever
// has the kept values at a time, every result is exact.
TEST(KeptValues, ThreadsWithDifferentInputsGetTheirOwnResults) {
    const std::string text = attentionProgram();
    const auto program = loadWith(text);
    const FunctionPlan& main = program->function("main");
    struct Work {
        Tensor encoder;
        std::vector<std::vector<Tensor>> inputs;
        std::vector<std::vector<Tensor>> expected;
    };
    std::vector<Work> work(2);
    for (uint32_t t = 0; t < 2; ++t) {
        work[t].encoder = encoderRows(4 + t, 10 + t);
        for (uint32_t run = 0; run < 8; ++run) {
            std::vector<Tensor> inputs{work[t].encoder,
                                       f32({1, 8}, normalValues(8, 1.0f, 300 + 10 * t + run))};
            work[t].expected.push_back(loadWith(text)->function("main").run(inputs));
            work[t].inputs.push_back(std::move(inputs));
        }
    }
    std::atomic<int> mismatches{0};
    const auto runAll = [&](const Work& mine) {
        for (int round = 0; round < 50; ++round) {
            for (size_t i = 0; i < mine.inputs.size(); ++i) {
                const auto results = main.run(mine.inputs[i]);
                for (size_t r = 0; r < results.size(); ++r)
                    if (std::memcmp(results[r].rawData(), mine.expected[i][r].rawData(),
                                    results[r].byteCount()) != 0)
                        ++mismatches;
            }
        }
    };
    std::thread other(runAll, std::cref(work[1]));
    runAll(work[0]);
    other.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// An input is the same as the last run's only if every byte is: large inputs are compared in parts on
// the pool, and a difference in the first, a middle or the last byte (the end of a part, the last
// short part) is found whatever the size against the parts.
TEST(KeptValues, InputsAreTheSameOnlyIfEveryByteIs) {
    const std::vector<size_t> sizes = {1, 4096, (size_t{512} << 10) - 1, size_t{512} << 10,
                                       (size_t{5} << 20) + 17};
    for (size_t size : sizes) {
        std::vector<unsigned char> first(size);
        for (size_t i = 0; i < size; ++i)
            first[i] = static_cast<unsigned char>(i * 131 + 7);
        std::vector<unsigned char> second = first;
        SCOPED_TRACE(size);
        EXPECT_TRUE(sameBytes(first.data(), second.data(), size));
        const std::vector<size_t> changed = {0, size / 2, (size_t{256} << 10) - 1, size_t{256} << 10,
                                             size - 1};
        for (size_t at : changed) {
            if (at >= size) continue;
            SCOPED_TRACE(at);
            second[at] ^= 0x40;
            EXPECT_FALSE(sameBytes(first.data(), second.data(), size));
            EXPECT_FALSE(sameBytes(second.data(), first.data(), size));
            second[at] ^= 0x40;
        }
    }
    EXPECT_TRUE(sameBytes(nullptr, nullptr, 0));
}

}  // namespace
}  // namespace platform::ml::program
