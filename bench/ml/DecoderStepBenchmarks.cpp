// One step of a stateful transformer decoder on the interpreter: fp16 program, width 1024 (16 heads of
// 64), key/value caches of 1024 positions held in states. The step projects the new token (q, k, v),
// inserts k and v into the caches (read_state, slice_update, write_state), attends over the whole
// cache and projects the result back. Headline: decoder_step_ms. The same step with the products on
// OpenBLAS (weights not prepared for oneDNN, fp16 weights widened tile by tile on every call, as
// before) gives decoder_step_onednn_vs_openblas_ratio; the step against the time its weights and caches
// take to read at the machine's read bandwidth, decoder_step_vs_memory_floor_ratio.
//
// The same step over fp16 caches of 64, 256 and 1024 positions (oneDNN products) gives
// decoder_step_fp16_cache_ms_<positions> and decoder_step_cache_growth_ratio (1024 ÷ 64), printed beside
// decoder_step_cache_arithmetic_growth_ratio, the growth of the step's multiply-adds over the same
// lengths: a step that reads its caches where they lie grows no faster than its arithmetic, while
// one that converts or copies whole caches grows with the caches' bytes on top.

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/PageFaults.hpp"
#include "bench/support/ProgramBundle.hpp"
#include "bench/support/RandomWeights.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"

namespace {

using platform::ml::program::DataType;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;

constexpr int kWidth = 1024, kHeads = 16, kHeadSize = 64, kPositions = 1024;
constexpr int kShortCache = 64, kLongCache = 1024;

std::vector<float> data(size_t count, float scale, uint32_t seed) { return tessaphone::bench::randomWeights(count, scale, seed); }

/// A temporary compiled bundle with fp16 weights in one weight file.
class DecoderBundle : public tessaphone::bench::ProgramBundle {
public:
    /// A [width, width] fp16 weight; returns its BLOBFILE literal.
    std::string addLayer(uint32_t seed) {
        return addWeight(data(static_cast<size_t>(kWidth) * kWidth, 0.06f, seed), true,
                         "tensor<fp16, [1024, 1024]>");
    }
};

std::string decoderProgram(DecoderBundle& bundle, int positions) {
    std::string body;
    auto line = [&](const std::string& text) { body += "        " + text + ";\n"; };
    const std::string cacheText = "tensor<fp16, [1, 16, " + std::to_string(positions) + ", 64]>";
    const char* cache = cacheText.c_str();
    const char* heads = "tensor<fp16, [1, 16, 1, 64]>";
    line(
        "tensor<int32, [4]> split_shape = const()[name = string(\"ss\"), val = tensor<int32, [4]>([1, 1, 16, "
        "64])]");
    line("tensor<int32, [4]> perm = const()[name = string(\"pm\"), val = tensor<int32, [4]>([0, 2, 1, 3])]");
    line(
        "tensor<int32, [2]> flat_shape = const()[name = string(\"fs\"), val = tensor<int32, [2]>([1, "
        "1024])]");
    for (const std::string name : {"q", "k", "v"}) {
        line("tensor<fp16, [1024, 1024]> w" + name + " = const()[name = string(\"w" + name +
             "\"), val = " + bundle.addLayer(static_cast<uint32_t>(name[0])) + "]");
        line("tensor<fp16, [1, 1024]> " + name + " = linear(weight = w" + name +
             ", x = x)[name = string(\"p" + name + "\")]");
        line("tensor<fp16, [1, 1, 16, 64]> " + name + "_split = reshape(shape = split_shape, x = " + name +
             ")[name = string(\"r" + name + "\")]");
        line(std::string(heads) + " " + name + "_heads = transpose(perm = perm, x = " + name +
             "_split)[name = string(\"t" + name + "\")]");
    }
    for (const std::string name : {"k", "v"}) {
        line(std::string(cache) + " " + name + "_old = read_state(input = " + name +
             "_cache)[name = string(\"rs" + name + "\")]");
        line(std::string(cache) + " " + name +
             "_new = slice_update(begin = pos_begin, end = pos_end, update = " + name +
             "_heads, x = " + name + "_old)[name = string(\"su" + name + "\")]");
        line("write_state(data = " + name + "_new, input = " + name + "_cache)[name = string(\"ws" + name +
             "\")]");
    }
    line(std::string(heads) +
         " att = scaled_dot_product_attention(attn_mask = mask, key = k_new, query = q_heads, value = "
         "v_new)[name "
         "= string(\"sdpa\")]");
    line("tensor<fp16, [1, 1, 16, 64]> att_t = transpose(perm = perm, x = att)[name = string(\"ta\")]");
    line("tensor<fp16, [1, 1024]> att_flat = reshape(shape = flat_shape, x = att_t)[name = string(\"ra\")]");
    line("tensor<fp16, [1024, 1024]> wo = const()[name = string(\"wo\"), val = " + bundle.addLayer(111) +
         "]");
    line("tensor<fp16, [1, 1024]> y = linear(weight = wo, x = att_flat)[name = string(\"po\")]");
    return "program(1.3)\n{\n    func main<ios18>(tensor<fp16, [1, 1024]> x, tensor<int32, [4]> pos_begin, "
           "tensor<int32, [4]> pos_end, tensor<fp16, [1, 1, 1, " + std::to_string(positions) + "]> mask, state<" +
           std::string(cache) + "> k_cache, state<" + cache + "> v_cache) {\n" + body + "    } -> (y);\n}\n";
}

/// Runs decode steps over caches of `positions`, each step writing the next position (wrapping).
void runDecoderSteps(benchmark::State& state, bool prepared, int positions) {
    DecoderBundle bundle;
    platform::ml::program::PreparedProduct::setEnabled(prepared);
    const auto program = bundle.load(decoderProgram(bundle, positions));
    platform::ml::program::PreparedProduct::setEnabled(true);
    const auto& plan = program->function("main");
    const platform::ml::program::Shape cacheShape{1, kHeads, positions, kHeadSize};
    std::vector<Tensor> states = {Tensor::zeros(DataType::float16, cacheShape),
                                  Tensor::zeros(DataType::float16, cacheShape)};
    // Two tokens in turn: a decoder is given a new token at every step, so that nothing computed from it
    // alone is kept from the step before.
    const Tensor tokens[2] = {Tensor::fromFloat32AsFloat16({1, kWidth}, data(kWidth, 1.0f, 7)),
                              Tensor::fromFloat32AsFloat16({1, kWidth}, data(kWidth, 1.0f, 8))};
    const Tensor mask =
        Tensor::fromFloat32AsFloat16({1, 1, 1, positions}, std::vector<float>(static_cast<size_t>(positions), 0.0f));
    int32_t position = 0;
    tessaphone::bench::StepPageFaults faults(3);
    for (auto _ : state) {
        faults.step();
        const int32_t begin[4] = {0, 0, position, 0};
        const int32_t end[4] = {1, kHeads, position + 1, kHeadSize};
        const std::vector<Tensor> inputs = {tokens[position % 2], Tensor::fromInt32({4}, begin),
                                            Tensor::fromInt32({4}, end), mask};
        auto outputs = plan.run(inputs, states);
        benchmark::DoNotOptimize(outputs.front().rawData());
        position = (position + 1) % positions;
    }
    faults.finish();
    state.counters["page_faults_per_step"] = faults.perStep();
}

/// Argument: 1 for products prepared for oneDNN (the runtime's default), 0 for OpenBLAS.
void BM_DecoderStep(benchmark::State& state) { runDecoderSteps(state, state.range(0) != 0, kPositions); }
BENCHMARK(BM_DecoderStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Argument: the caches' positions.
void BM_DecoderStepCache(benchmark::State& state) {
    runDecoderSteps(state, true, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_DecoderStepCache)
    ->Arg(kShortCache)
    ->Arg(256)
    ->Arg(kLongCache)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// Multiply-adds of one step over caches of `positions`: four width² projections, and per head a
/// score and a weighted sum over every position.
double stepMultiplyAdds(int positions) {
    return 4.0 * kWidth * kWidth + 2.0 * kHeads * static_cast<double>(positions) * kHeadSize;
}

const bool registered = [] {
    tessaphone::bench::addRunFigure(
        "decoder_step_ms", "BM_DecoderStep/1/real_time", "ms",
        [](const tessaphone::bench::Measurement& step) { return step.realSecondsPerIteration * 1e3; });
    // A step reads its four float16 weights and both float16 caches whole.
    tessaphone::bench::addMemoryFloorFigure(
        "decoder_step_vs_memory_floor_ratio",
        static_cast<double>(4 * kWidth * kWidth * 2 + 2 * kHeads * kPositions * kHeadSize * 2),
        [](const tessaphone::bench::Measurements& m) -> std::optional<double> {
            const auto step = tessaphone::bench::find(m, "BM_DecoderStep/1/real_time");
            if (!step) return std::nullopt;
            return step->realSecondsPerIteration;
        });
    tessaphone::bench::addCounterFigure("decoder_step_page_faults", "BM_DecoderStep/1/real_time",
                                        "page_faults_per_step", "faults");
    tessaphone::bench::addRatioFigure("decoder_step_onednn_vs_openblas_ratio", "BM_DecoderStep/1/real_time",
                                      "BM_DecoderStep/0/real_time");
    const auto cacheStep = [](int positions) {
        return "BM_DecoderStepCache/" + std::to_string(positions) + "/real_time";
    };
    for (const int positions : {kShortCache, 256, kLongCache})
        tessaphone::bench::addTimeFigure("decoder_step_fp16_cache_ms_" + std::to_string(positions),
                                         cacheStep(positions), 1e3, "ms");
    tessaphone::bench::addRatioFigure("decoder_step_cache_growth_ratio", cacheStep(kLongCache),
                                      cacheStep(kShortCache));
    tessaphone::bench::addFigure(
        [](const tessaphone::bench::Measurements& m) -> std::optional<tessaphone::bench::Figure> {
            if (!tessaphone::bench::find(m, "BM_DecoderStepCache/" + std::to_string(kLongCache) + "/real_time"))
                return std::nullopt;
            return tessaphone::bench::Figure{"decoder_step_cache_arithmetic_growth_ratio",
                                             stepMultiplyAdds(kLongCache) / stepMultiplyAdds(kShortCache), "x"};
        });
    return true;
}();

}  // namespace
