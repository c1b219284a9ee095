// One full VantryTTS pass (text encoder over 256 tokens, four decoder steps on [1, 1024, 100] with
// guidance, the 555-frame vocoder to 48 kHz) through the real interpreter, on stand-in models with
// the engine's fixed shapes and random weights. The widths and depths are printed with the figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsSynthesizer.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using tessaphone::testing::MlBundleWriter;

// Token ids run from 0 to 63. The gather table has this many rows, and tokens.txt lists exactly
// this many entries, so every id the synthesizer sends indexes a real row.
constexpr int64_t kVocabulary = 64;
// Widths and depths of the generated networks. They are only printed beside the figure, so
// changing them changes the cost being measured without changing any input or output shape.
constexpr int64_t kEncoderWidth = 512, kEncoderDepth = 4;
constexpr int64_t kDecoderWidth = 512, kDecoderDepth = 6;
constexpr int64_t kVocoderWidth = 512, kVocoderDepth = 4;

// Draws count values from a normal distribution with mean 0 and standard deviation scale. Because
// it consumes the caller's generator, the values depend on that generator's seed and on the order
// of calls.
std::vector<float> randomWeights(int64_t count, float scale, std::mt19937& random) {
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& v : values) v = normal(random);
    return values;
}

std::string tensor(std::initializer_list<int64_t> shape) { return "tensor<fp32, " + tessaphone::testing::toneShapeText(shape) + ">"; }

// Accumulates one program's body as text in `text`, while `writer` stores the weight blobs that
// the body refers to. Each Program seeds its own generator with 7, so one bundle's weights do not
// depend on how many values other bundles drew.
struct Program {
    explicit Program(const std::filesystem::path& bundle) : writer(bundle) {}
    MlBundleWriter writer;
    std::string text;
    std::mt19937 random{7};

    // Appends one line that declares `name` with the given tensor type as the result of `call`,
    // and tags the op with the same name.
    void op(const std::string& type, const std::string& name, const std::string& call) {
        text += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    // Weights get standard deviation 1/sqrt(rows), scaled by fan-in, so values keep roughly the
    // same magnitude through each layer. For 512 rows that is about 0.044. The returned name is
    // used as the matmul's operand.
    std::string weight(const std::string& name, int64_t rows, int64_t columns) {
        const auto values = randomWeights(rows * columns, 1.0f / std::sqrt(static_cast<float>(rows)), random);
        const auto type = tensor({rows, columns});
        text += "        " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
                MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
        return name;
    }
    /// rows × in → rows × out through `depth` hidden layers of `width` (relu between them).
    std::string mlp(const std::string& input, int64_t rows, int64_t in, int64_t width, int64_t depth, int64_t out,
                    const std::string& prefix) {
        // Emits depth + 1 matmuls, with a relu after every one except the last. For depth 4, input
        // 512, width 512 and output 100, that is four 512×512 layers followed by one 512×100
        // layer, and the result has no relu.
        std::string x = input;
        int64_t current = in;
        for (int64_t layer = 0; layer <= depth; ++layer) {
            const int64_t next = layer == depth ? out : width;
            const auto w = weight(prefix + "_w" + std::to_string(layer), current, next);
            const auto y = prefix + "_h" + std::to_string(layer);
            // [1, rows, current] times [current, next] gives [1, rows, next], so the declared type
            // must use `next` or the program text would not match its own shapes.
            op(tensor({1, rows, next}), y, "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + x + ", y = " + w + ")");
            x = y;
            if (layer < depth) {
                op(tensor({1, rows, next}), y + "_r", "relu(x = " + y + ")");
                x = y + "_r";
            }
            current = next;
        }
        return x;
    }
};

// Writes both encoder-side bundles under "gpu", two vocoder bundles under "vocoder", then
// tokens.txt and config.json. The benchmark then loads this layout through VantryTtsModelStore
// with the "gpu" variant.
void writeStandIns(const std::filesystem::path& folder) {
    {
        Program p(folder / "gpu" / "TextEncoder.mlmodelc");
        const auto table = p.weight("table", kVocabulary, kEncoderWidth);
        // Looks up each of the 256 token ids in the 64×512 table, giving [1, 256, 512] as the
        // input to the encoder network.
        p.op(tensor({1, 256, kEncoderWidth}), "embedded", "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, x = " + table + ")");
        const auto out = p.mlp("embedded", 256, kEncoderWidth, kEncoderWidth, kEncoderDepth, 100, "enc");
        // Turns the [1, 256] mask into [1, 256, 1] so the add below broadcasts it across all 100
        // output columns.
        p.op(tensor({1, 256, 1}), "mask_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = padding_mask)");
        p.op(tensor({1, 256, 100}), "token_embeds", "add(x = " + out + ", y = mask_column)");
        p.writer.write(tessaphone::testing::toneProgram("tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> padding_mask", p.text, "token_embeds"), true);
        // The metadata names, types and shapes repeat the program signature and output exactly;
        // the two must agree.
        tessaphone::testing::writeMinimalMlMetadata(p.writer.root(), {{"tokens", "Int32", {1, 256}}, {"padding_mask", "Float32", {1, 256}}},
                                                    {{"token_embeds", "Float32", {1, 256, 100}}});
        tessaphone::testing::writeToneBundleMarker(p.writer.root());
    }
    {
        Program p(folder / "gpu" / "FmDecoder.mlmodelc");
        // Joins three 100-wide inputs along the last axis, giving the 300 columns passed as `in`
        // to mlp.
        p.op(tensor({1, 1024, 300}), "joined", "concat(axis = int32(-1), interleave = bool(false), values = (x, text_condition, speech_condition))");
        const auto out = p.mlp("joined", 1024, 300, kDecoderWidth, kDecoderDepth, 100, "dec");
        // Multiplying by guidance_scale and t puts both scalar inputs into the graph, so each one
        // is actually read.
        p.op(tensor({1, 1024, 100}), "guided", "mul(x = " + out + ", y = guidance_scale)");
        p.op(tensor({1, 1024, 100}), "timed", "mul(x = guided, y = t)");
        p.op(tensor({1, 1024, 1}), "mask_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = padding_mask)");
        p.op(tensor({1, 1024, 100}), "v", "sub(x = timed, y = mask_column)");
        p.writer.write(tessaphone::testing::toneProgram(
                           "tensor<fp32, [1]> t, tensor<fp32, [1, 1024, 100]> x, tensor<fp32, [1, 1024, 100]> text_condition, "
                           "tensor<fp32, [1, 1024, 100]> speech_condition, tensor<fp32, [1]> guidance_scale, "
                           "tensor<fp32, [1, 1024]> padding_mask",
                           p.text, "v"),
                       true);
        tessaphone::testing::writeMinimalMlMetadata(
            p.writer.root(),
            {{"t", "Float32", {1}}, {"x", "Float32", {1, 1024, 100}}, {"text_condition", "Float32", {1, 1024, 100}},
             {"speech_condition", "Float32", {1, 1024, 100}}, {"guidance_scale", "Float32", {1}}, {"padding_mask", "Float32", {1, 1024}}},
            {{"v", "Float32", {1, 1024, 100}}});
        tessaphone::testing::writeToneBundleMarker(p.writer.root());
    }
    // Each mel frame becomes 512 samples. For example, 555 frames give 284,160 samples, which is
    // about 5.92 s at 48 kHz, and 282 frames give 144,384 samples.
    for (const int64_t bucket : {282, 555}) {
        Program p(folder / "vocoder" / ("Vocoder" + std::to_string(bucket) + ".mlmodelc"));
        // perm [0, 2, 1] turns mel [1, 100, bucket] into [1, bucket, 100], so that each frame
        // becomes one row for the matmuls.
        p.text += "        tensor<int32, [3]> perm = const()[name = string(\"perm\"), val = tensor<int32, [3]>([0, 2, 1])];\n";
        // Target shape for flattening [1, bucket, 512] into one row of bucket × 512 samples.
        p.text += "        tensor<int32, [2]> flat = const()[name = string(\"flat\"), val = tensor<int32, [2]>([1, " + std::to_string(bucket * 512) + "])];\n";
        p.op(tensor({1, bucket, 100}), "by_frame", "transpose(perm = perm, x = mel)");
        const auto out = p.mlp("by_frame", bucket, 100, kVocoderWidth, kVocoderDepth, 512, "voc");
        // tanh keeps every sample within (-1, 1).
        p.op(tensor({1, bucket, 512}), "bounded", "tanh(x = " + out + ")");
        p.op(tensor({1, bucket * 512}), "audio", "reshape(shape = flat, x = bounded)");
        p.writer.write(tessaphone::testing::toneProgram("tensor<fp32, [1, 100, " + std::to_string(bucket) + "]> mel", p.text, "audio"), true);
        tessaphone::testing::writeMinimalMlMetadata(p.writer.root(), {{"mel", "Float32", {1, 100, bucket}}}, {{"audio", "Float32", {1, bucket * 512}}});
        tessaphone::testing::writeToneBundleMarker(p.writer.root());
    }
    // Writes the line "_" with id 0, then "t1" through "t63" with ids 1 to 63, for 64 lines in
    // all, one per table row.
    std::ofstream tokens(folder / "tokens.txt");
    tokens << "_\t0\n";
    for (int64_t id = 1; id < kVocabulary; ++id) tokens << "t" << id << "\t" << id << "\n";
    // The temporary stream writes "{}" and is closed at the end of this statement.
    std::ofstream(folder / "config.json") << "{}\n";
}

// Writing and loading the bundles happens before the loop, so only synthesize is timed.
void BM_VantryTtsFullPass(benchmark::State& state) {
    tessaphone::testing::TemporaryDirectory directory;
    writeStandIns(directory.path() / "vantrytts");
    auto store = std::make_shared<tessaphone::VantryTtsModelStore>(directory.path(), "gpu");
    store->loadIfNeeded();
    const tessaphone::VantryTtsSynthesizer synthesizer(tessaphone::AppLogger("VantryTtsSynthesizer"), store);
    // Both id sequences stay within 1 to 63 and never use 0. For example, text index 9 gives (63 %
    // 63) + 1 = 1.
    std::vector<int64_t> prompt(60), text(111);
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = 1 + static_cast<int64_t>(i % 63);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = 1 + static_cast<int64_t>((i * 7) % 63);
    // 76,800 samples of a sine wave with amplitude 0.3.
    std::vector<float> clip(300 * 256);
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    double audioSeconds = 0;
    for (auto _ : state) {
        const auto result = synthesizer.synthesize(prompt, text, clip, 1.0f, 42);
        // Recomputed on every iteration, so the counter holds the last pass's length in seconds at
        // 48 kHz.
        audioSeconds = static_cast<double>(result.samples.size()) / 48000.0;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["audio_s"] = audioSeconds;
}
// Iterations(3) produces the name "BM_VantryTtsFullPass/iterations:3" that the figure looks up.
BENCHMARK(BM_VantryTtsFullPass)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool registered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_VantryTtsFullPass/iterations:3");
    if (!run) return std::nullopt;
    std::printf("vantrytts stand-ins: encoder width %lld depth %lld, decoder width %lld depth %lld, vocoder width %lld depth %lld\n",
                static_cast<long long>(kEncoderWidth), static_cast<long long>(kEncoderDepth),
                static_cast<long long>(kDecoderWidth), static_cast<long long>(kDecoderDepth),
                static_cast<long long>(kVocoderWidth), static_cast<long long>(kVocoderDepth));
    return Figure{"vantrytts_rtfx", run->counters.at("audio_s") / run->realSecondsPerIteration, "x"};
});

}  // namespace
