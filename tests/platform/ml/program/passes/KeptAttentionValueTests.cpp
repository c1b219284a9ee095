// Keys and values of a decoder step's attention that follow from the encoder's states alone, typed
// fp16 by the program, are kept between runs in fp16: half the bytes of the fp32 the plan computes
// them in. A bound on the kept bytes between the two shows which precision was kept; the results
// are those of a run from scratch, and of the attention computed here from the rounded values.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

constexpr int64_t kFrames = 64, kDepth = 16, kWidth = 32, kHeads = 2, kHead = kWidth / kHeads;

std::vector<float> weightValues(float scale, float shift) {
    std::vector<float> values(static_cast<size_t>(kWidth * kDepth));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = scale * std::sin(0.37f * static_cast<float>(i) + shift);
    return roundedToHalf(values);
}

std::string weightConstant(const std::string& name, const std::vector<float>& values) {
    return "        tensor<fp16, [32, 16]> " + name + " = const()[name = string(\"" + name +
           "\"), val = tensor<fp16, [32, 16]>(" +
           listText(values, [](float value) { return std::to_string(value); }) + ")];\n";
}

/// The heads of a [rows, 32] fp16 value as [1, 2, rows, 16].
std::string heads(const std::string& flat, int64_t rows) {
    const std::string r = std::to_string(rows);
    return "        tensor<fp16, [" + r + ", 2, 16]> " + flat +
           "_split = reshape(shape = tensor<int32, [3]>([" + r + ", 2, 16]), x = " + flat +
           ")[name = string(\"" + flat + "_split\")];\n" + "        tensor<fp16, [2, " + r + ", 16]> " +
           flat + "_t = transpose(perm = tensor<int32, [3]>([1, 0, 2]), x = " + flat +
           "_split)[name = string(\"" + flat + "_t\")];\n" + "        tensor<fp16, [1, 2, " + r + ", 16]> " +
           flat + "_heads = reshape(shape = tensor<int32, [4]>([1, 2, " + r + ", 16]), x = " + flat +
           "_t)[name = string(\"" + flat + "_heads\")];\n";
}

/// What else reads the keys as the attention reads them.
enum class KeysAlso { unread, returned, squared };

/// An fp16 decoder's attention over keys and values projected from `enc`, its `rows` query rows
/// projected from `x`; the keys may also be returned, or squared and the square returned.
std::string crossAttention(int64_t rows, KeysAlso keys) {
    const std::string r = std::to_string(rows);
    return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [64, 16]> enc, tensor<fp32, [" + r +
           ", 16]> x) {\n" + weightConstant("wk", weightValues(0.25f, 0.0f)) +
           weightConstant("wv", weightValues(0.25f, 1.0f)) + weightConstant("wq", weightValues(0.25f, 2.0f)) +
           "        tensor<fp16, [64, 16]> enc16 = cast(dtype = string(\"fp16\"), x = enc)[name = "
           "string(\"enc16\")];\n"
           "        tensor<fp16, [" +
           r +
           ", 16]> x16 = cast(dtype = string(\"fp16\"), x = x)[name = string(\"x16\")];\n"
           "        tensor<fp16, [64, 32]> k = linear(weight = wk, x = enc16)[name = string(\"k\")];\n"
           "        tensor<fp16, [64, 32]> v = linear(weight = wv, x = enc16)[name = string(\"v\")];\n"
           "        tensor<fp16, [" +
           r + ", 32]> q = linear(weight = wq, x = x16)[name = string(\"q\")];\n" + heads("k", kFrames) +
           heads("v", kFrames) + heads("q", rows) + "        tensor<fp16, [1, 2, " + r +
           ", 64]> s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = q_heads, y = "
           "k_heads)[name = string(\"s\")];\n"
           "        tensor<fp16, [1, 2, " +
           r +
           ", 64]> ss = mul(x = s, y = fp16(0.25))[name = string(\"ss\")];\n"
           "        tensor<fp16, [1, 2, " +
           r +
           ", 64]> p = softmax(axis = int32(-1), x = ss)[name = string(\"p\")];\n"
           "        tensor<fp16, [1, 2, " +
           r +
           ", 16]> c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = p, y = v_heads)[name "
           "= string(\"c\")];\n" +
           std::string(keys == KeysAlso::squared ? "        tensor<fp16, [1, 2, 64, 16]> kk = mul(x = "
                                                   "k_heads, y = k_heads)[name = string(\"kk\")];\n"
                                                 : "") +
           "    } -> (c" +
           (keys == KeysAlso::returned  ? ", k_heads"
            : keys == KeysAlso::squared ? ", kk"
                                        : "") +
           ");\n}\n";
}

std::shared_ptr<const LoadedProgram> loadWith(const std::string& text, const Limits& limits) {
    LoadedProgram::Options options;
    options.limits = limits;
    return LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"test.mil", limits}), options);
}

/// rows × width = (rows × 16) · weightᵀ, the products summed in fp32 as the plan does.
std::vector<float> project(const std::vector<float>& x, int64_t rows, const std::vector<float>& weight) {
    std::vector<float> y(static_cast<size_t>(rows * kWidth));
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t o = 0; o < kWidth; ++o) {
            double sum = 0;
            for (int64_t d = 0; d < kDepth; ++d)
                sum += static_cast<double>(x[static_cast<size_t>(i * kDepth + d)]) *
                       weight[static_cast<size_t>(o * kDepth + d)];
            y[static_cast<size_t>(i * kWidth + o)] = static_cast<float>(sum);
        }
    return y;
}

/// [rows, 32] as [2 heads, rows, 16].
std::vector<float> headsFirst(const std::vector<float>& values, int64_t rows) {
    std::vector<float> heads;
    for (int64_t h = 0; h < kHeads; ++h)
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t e = 0; e < kHead; ++e)
                heads.push_back(values[static_cast<size_t>(i * kWidth + h * kHead + e)]);
    return heads;
}

/// The attention of the program, with the keys and values rounded to fp16 as they are kept.
std::vector<float> reference(const std::vector<float>& enc, const std::vector<float>& x, int64_t rows) {
    const auto k = roundedToHalf(project(roundedToHalf(enc), kFrames, weightValues(0.25f, 0.0f)));
    const auto v = roundedToHalf(project(roundedToHalf(enc), kFrames, weightValues(0.25f, 1.0f)));
    const auto q = project(roundedToHalf(x), rows, weightValues(0.25f, 2.0f));
    return attentionInDouble(headsFirst(q, rows), headsFirst(k, kFrames), headsFirst(v, kFrames), kHeads,
                             rows, kFrames, kHead, kHead, 0.25);
}

TEST(KeptAttentionValues, KeysAndValuesOfTheEncoderAreKeptInFloat16) {
    // The kept keys and values take 8 KiB in fp16 and 16 KiB in fp32.
    Limits between;
    between.maxKeptBytes = 12 << 10;
    struct Case {
        const char* name;
        int64_t rows;
        KeysAlso keys;
        Limits limits;
        uint64_t keptRuns;  // of four runs over one encoder's states
    };
    const std::vector<Case> cases = {
        {"a decoder step's few query rows", 1, KeysAlso::unread, between, 2},
        {"four query rows", 4, KeysAlso::unread, between, 2},
        {"many query rows: kept in fp32, over the bound", 5, KeysAlso::unread, between, 0},
        {"many query rows, no bound", 5, KeysAlso::unread, {}, 2},
        // The keys are kept once, as returned (rounded to fp16), and read so by the attention.
        {"keys also returned", 1, KeysAlso::returned, between, 2},
        {"keys also read by another step: kept in fp32, over the bound", 1, KeysAlso::squared, between, 0},
    };
    const auto enc = normalValues(static_cast<size_t>(kFrames * kDepth), 1.0f, 7);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string text = crossAttention(test.rows, test.keys);
        const auto program = loadWith(text, test.limits);
        const FunctionPlan& main = program->function("main");
        for (uint32_t run = 0; run < 4; ++run) {
            const auto x = normalValues(static_cast<size_t>(test.rows * kDepth), 1.0f, 20 + run);
            const std::vector<Tensor> inputs{f32({kFrames, kDepth}, enc), f32({test.rows, kDepth}, x)};
            const auto results = main.run(inputs);
            const auto fresh = loadWith(text, test.limits)->function("main").run(inputs);
            ASSERT_EQ(results.size(), fresh.size());
            for (size_t i = 0; i < fresh.size(); ++i)
                EXPECT_EQ(std::memcmp(results[i].rawData(), fresh[i].rawData(), fresh[i].byteCount()), 0)
                    << "result " << i;
            if (test.rows <= 4) expectValues(results[0], reference(enc, x, test.rows), 4e-3f);
        }
        EXPECT_EQ(main.keptCounts().runs, test.keptRuns);
    }
}

}  // namespace
}  // namespace platform::ml::program
