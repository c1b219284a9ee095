// The offline recognizers at the public models' widths, with random weights (the widths are the
// models'; the depths are ours and printed as counters):
//   Canary: decoder and projection over one 15 s window of 45 tokens, the whole sequence of L = 128
//     fed at every step (a 4-layer pre-norm attention decoder of width 1024, 8 heads, feed-forward
//     4096, token embeddings of 16,384 ids, cross-attention to 188 × 1024 encoder states; the
//     projection to 16,384 logits), as the recognizer decodes.
//   Paraformer: a 30 s recording through the manager (tone front end, a 50-block int8 conformer
//     encoder of width 512 on the 512-frame bucket, the weight model, integrate-and-fire, a 16-layer
//     attention decoder of width 512 over [1, 512, 512] and [1, 128, 512] with 8,404 logits).

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/asr/ToneTranscription.hpp"
#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/PageFaults.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Canary/CanaryManager.hpp"
#include "toolkit/ASR/Paraformer/ParaformerManager.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Shape text from the tone generator's helper; it is spliced both inside tensor types and as the
// literal value of reshape shapes, so both uses get the same bracketed form.
std::string dims(std::initializer_list<int64_t> shape) { return tessaphone::testing::toneShapeText(shape); }
// Builds the MIL float32 tensor type for a shape; the type string of each statement must match the
// shape the op really yields, or the program is inconsistent.
std::string fp32(std::initializer_list<int64_t> shape) { return "tensor<fp32, " + dims(shape) + ">"; }

/// MIL statements of a pre-norm attention decoder with random weights.
class DecoderProgram {
public:
    // The writer is held by reference and must outlive the program builder; the seed fixes the
    // weights, and each bundle in this file uses its own seed (11, 12, 21, 22), so reruns produce
    // identical models.
    DecoderProgram(MlBundleWriter& writer, int64_t width, int64_t heads, int64_t feedForward, uint32_t seed)
        : writer_(writer), width_(width), heads_(heads), feedForward_(feedForward), random_(seed) {}

    // MIL body built up statement by statement and later wrapped by program18; callers also append
    // raw const lines to it directly.
    std::string text;

    // Each op is named after its result variable, so later statements refer to it by that name;
    // names must be unique within the program.
    void statement(const std::string& type, const std::string& name, const std::string& call) {
        text += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    // Fills the product of the shape's sizes with uniform values in [-spread, spread] and stores
    // them in the bundle's weight blob. For example, {16384, 1024} is 16,777,216 floats, or 64
    // MiB. Because the random stream is shared, the order of calls decides every weight, and
    // reordering calls changes the model.
    std::string weights(const std::string& name, std::initializer_list<int64_t> shape, float spread) {
        int64_t count = 1;
        for (const auto size : shape)
            count *= size;
        std::uniform_real_distribution<float> value(-spread, spread);
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& v : values)
            v = value(random_);
        const auto type = fp32(shape);
        text += "        " + type + " " + name + " = const()[name = string(\"" + name +
                "\"), val = " + MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
        return name;
    }
    // The weight spread is 1/sqrt(in), 0.03125 for in = 1024, which keeps output magnitudes close
    // to the input's across many layers. The declared output [1, rows, out] assumes x is [1, rows,
    // in].
    std::string linear(const std::string& name, const std::string& x, int64_t rows, int64_t in, int64_t out) {
        const float spread = 1.0f / std::sqrt(static_cast<float>(in));
        weights(name + "_w", {out, in}, spread);
        weights(name + "_b", {out}, 0.01f);
        statement(fp32({1, rows, out}), name, "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
        return name;
    }
    // Normalizes over the last axis and is declared width_ wide, so it only fits tensors of the
    // model width.
    std::string norm(const std::string& name, const std::string& x, int64_t rows) {
        statement(fp32({1, rows, width_}), name, "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp32(1e-5), x = " + x + ")");
        return name;
    }
    /// Heads [1, H, rows, D] of a [1, rows, W] value.
    std::string split(const std::string& name, const std::string& x, int64_t rows) {
        // This is the head size, for example 1024 / 8 = 128 or 512 / 4 = 128. The width must
        // divide evenly by the heads, or the reshape shape no longer matches the element count.
        const int64_t size = width_ / heads_;
        statement(fp32({1, rows, heads_, size}), name + "_4d",
                  "reshape(shape = tensor<int32, [4]>(" + dims({1, rows, heads_, size}) + "), x = " + x + ")");
        statement(fp32({1, heads_, rows, size}), name, "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + name + "_4d)");
        return name;
    }
    std::string attention(const std::string& name, const std::string& x, int64_t rows, const std::string& context,
                          int64_t contextRows, const std::string& mask) {
        // Queries come from x while keys and values come from context; self-attention passes the
        // same normed value for both.
        const auto q = split(name + "_qh", linear(name + "_q", x, rows, width_, width_), rows);
        const auto k = split(name + "_kh", linear(name + "_k", context, contextRows, width_, width_), contextRows);
        const auto v = split(name + "_vh", linear(name + "_v", context, contextRows, width_, width_), contextRows);
        // Masks are additive tensors prepared by the caller, with 0 meaning visible and -1e4
        // meaning hidden, and are passed through by name.
        const int64_t size = width_ / heads_;
        statement(fp32({1, heads_, rows, size}), name + "_att",
                  "scaled_dot_product_attention(attn_mask = " + mask + ", key = " + k + ", query = " + q + ", value = " + v + ")");
        // Undoes split: heads go back to [1, rows, H, D], are flattened to [1, rows, W], and then
        // pass through the output projection.
        statement(fp32({1, rows, heads_, size}), name + "_merged4", "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + name + "_att)");
        statement(fp32({1, rows, width_}), name + "_merged",
                  "reshape(shape = tensor<int32, [3]>(" + dims({1, rows, width_}) + "), x = " + name + "_merged4)");
        return linear(name + "_o", name + "_merged", rows, width_, width_);
    }
    /// `layers` decoder layers over x [1, rows, W] with a context [1, contextRows, W].
    std::string layers(int layers, std::string x, int64_t rows, const std::string& context, int64_t contextRows,
                       const std::string& selfMask, const std::string& crossMask) {
        // Each layer is pre-norm with three residual blocks: self-attention, cross-attention and a
        // ReLU feed-forward, each added onto the running x. That gives eight W×W projections plus
        // up and down per layer, which is what the memory floor below counts.
        for (int layer = 0; layer < layers; ++layer) {
            // The "l<layer>" prefix keeps op names unique across layers.
            const auto p = "l" + std::to_string(layer);
            const auto normed = norm(p + "_n1", x, rows);
            const auto self = attention(p + "_self", normed, rows, normed, rows, selfMask);
            statement(fp32({1, rows, width_}), p + "_x1", "add(x = " + x + ", y = " + self + ")");
            const auto cross = attention(p + "_cross", norm(p + "_n2", p + "_x1", rows), rows, context, contextRows, crossMask);
            statement(fp32({1, rows, width_}), p + "_x2", "add(x = " + p + "_x1, y = " + cross + ")");
            const auto up = linear(p + "_up", norm(p + "_n3", p + "_x2", rows), rows, width_, feedForward_);
            statement(fp32({1, rows, feedForward_}), p + "_act", "relu(x = " + up + ")");
            const auto down = linear(p + "_down", p + "_act", rows, feedForward_, width_);
            statement(fp32({1, rows, width_}), p + "_x3", "add(x = " + p + "_x2, y = " + down + ")");
            x = p + "_x3";
        }
        // "final_norm" is a fixed name, so layers can be called only once per program.
        return norm("final_norm", x, rows);
    }

private:
    MlBundleWriter& writer_;
    int64_t width_, heads_, feedForward_;
    std::mt19937 random_;
};

// Wraps the body into a program-1.3 main function for ios18; parameters are the typed inputs and
// results names the returned values.
std::string program18(const std::string& parameters, const std::string& statements, const std::string& results) {
    return "program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" + statements + "    } -> (" + results + ");\n}\n";
}

// ---- Canary -----------------------------------------------------------------------------------

constexpr int64_t canaryLength = 128;
// Window length is fixed at 128 positions; the prompt plus canaryTokens must fit inside it.
constexpr int64_t canaryWidth = 1024;
// Encoder frames for one 15 s window; both the cross-attention context and its mask use this
// length.
constexpr int64_t canaryFrames = 188;
constexpr int64_t canaryVocabulary = 16384;
constexpr int canaryLayers = 4;
// Greedy steps per window; the per-token figure divides the window time by this.
constexpr int64_t canaryTokens = 45;

void writeCanaryDecoder(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    DecoderProgram p(writer, canaryWidth, 8, 4096, 11);
    const int64_t L = canaryLength;
    // Zero on and below the diagonal and -1e4 above it, so row i sees only positions j ≤ i. For L
    // = 128 that is 128·127/2 = 8,128 hidden entries.
    std::vector<float> causal(static_cast<size_t>(L * L), 0.0f);
    for (int64_t i = 0; i < L; ++i) {
        for (int64_t j = i + 1; j < L; ++j)
            causal[static_cast<size_t>(i * L + j)] = -1e4f;
    }
    const auto causalType = fp32({L, L});
    p.text += "        " + causalType + " causal = const()[name = string(\"causal\"), val = " +
              MlBundleWriter::blobValue(causalType, writer.addFloat32(causal)) + "];\n";
    p.weights("embedding", {canaryVocabulary, canaryWidth}, 0.05f);
    p.statement(fp32({1, L, canaryWidth}), "tokens", "gather(axis = int32(0), batch_dims = int32(0), indices = input_ids, x = embedding)");
    // decoder_mask of 1 (valid) or 0 (padded) becomes 0 or -1, then 0 or -10000. For example, [1,
    // 1, 1, 0, …] gives [0, 0, 0, -10000, …], which broadcasts over the causal rows to hide padded
    // key columns.
    p.statement(fp32({1, L}), "pad_mask", "sub(x = decoder_mask, y = fp32(1))");
    p.statement(fp32({1, L}), "pad_bias", "mul(x = pad_mask, y = fp32(10000))");
    p.statement(fp32({L, L}), "self_mask", "add(x = causal, y = pad_bias)");
    // Same construction for the encoder frames; an all-ones encoder_mask yields an all-zero cross
    // mask.
    p.statement(fp32({1, canaryFrames}), "context_gap", "sub(x = encoder_mask, y = fp32(1))");
    p.statement(fp32({1, canaryFrames}), "cross_mask", "mul(x = context_gap, y = fp32(10000))");
    const auto out = p.layers(canaryLayers, "tokens", L, "encoder_embeddings", canaryFrames, "self_mask", "cross_mask");
    // The identity gives the output the name "decoder", which the metadata and the benchmark's
    // featureValue lookup both use.
    p.statement(fp32({1, L, canaryWidth}), "decoder", "identity(x = " + out + ")");
    // Input names and shapes here must agree with the metadata written just after.
    writer.write(program18("tensor<int32, " + dims({1, L}) + "> input_ids, " + fp32({1, L}) + " decoder_mask, " +
                               fp32({1, canaryFrames, canaryWidth}) + " encoder_embeddings, " + fp32({1, canaryFrames}) + " encoder_mask",
                           p.text, "decoder"));
    tessaphone::testing::writeMinimalMlMetadata(bundle,
                                                {{"input_ids", "Int32", {1, L}},
                                                 {"decoder_mask", "Float32", {1, L}},
                                                 {"encoder_embeddings", "Float32", {1, canaryFrames, canaryWidth}},
                                                 {"encoder_mask", "Float32", {1, canaryFrames}}},
                                                {{"decoder", "Float32", {1, L, canaryWidth}}});
}

// A single linear layer from one hidden row [1, 1024] to 16,384 logits; the benchmark feeds it one
// decoder row per step.
void writeCanaryProjection(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    DecoderProgram p(writer, canaryWidth, 8, 4096, 12);
    p.weights("w", {canaryVocabulary, canaryWidth}, 0.03f);
    p.weights("b", {canaryVocabulary}, 0.01f);
    p.statement(fp32({1, canaryVocabulary}), "logits", "linear(bias = b, weight = w, x = hidden)");
    writer.write(program18(fp32({1, canaryWidth}) + " hidden", p.text, "logits"));
    tessaphone::testing::writeMinimalMlMetadata(bundle, {{"hidden", "Float32", {1, canaryWidth}}},
                                                {{"logits", "Float32", {1, canaryVocabulary}}});
}

// The directory is declared first, so it is destroyed after the models, and the bundles stay on
// disk while the models exist.
struct CanarySet {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> decoder, projection;
};

// Function-local statics build the set on first use only, so registration costs nothing until the
// benchmark runs. If building throws, the initialization is retried on the next call.
CanarySet& canarySet() {
    static CanarySet set;
    static const bool built = [] {
        const auto configuration = tessaphone::MLModelConfigurationUtils::defaultConfiguration();
        writeCanaryDecoder(set.directory / "Decoder.mlmodelc");
        writeCanaryProjection(set.directory / "Projection.mlmodelc");
        // Loading follows writing; each bundle must be complete before MLModel::load reads it.
        set.decoder = platform::ml::MLModel::load(set.directory / "Decoder.mlmodelc", configuration);
        set.projection = platform::ml::MLModel::load(set.directory / "Projection.mlmodelc", configuration);
        return true;
    }();
    (void)built;
    return set;
}

/// One window's greedy loop as the recognizer runs it: the whole sequence at every step (declared
/// padded past the position), the state at the last position through the projection, the arg-max
/// appended.
void BM_CanaryDecodeWindow(benchmark::State& state) {
    auto& set = canarySet();
    // Zeroes count × 4 bytes; this matches the only element types passed here, int32 and float32.
    const auto array = [](std::vector<int64_t> shape, MLMultiArrayDataType type) {
        auto made = std::make_shared<MLMultiArray>(std::move(shape), type);
        std::memset(made->dataPointer(), 0, static_cast<size_t>(made->count()) * 4);
        return made;
    };
    auto ids = array({1, canaryLength}, MLMultiArrayDataType::int32);
    auto mask = array({1, canaryLength}, MLMultiArrayDataType::float32);
    auto context = array({1, canaryFrames, canaryWidth}, MLMultiArrayDataType::float32);
    auto contextMask = array({1, canaryFrames}, MLMultiArrayDataType::float32);
    auto hidden = array({1, canaryWidth}, MLMultiArrayDataType::float32);
    // Each window has encoder states of its own, as a recording's windows do (the same states again
    // would let the plan's kept values stand in for the cross-attention projections).
    const auto encode = [&](unsigned seed) {
        // Fills the encoder states with standard normal values from the seed, so a given seed
        // always gives the same window.
        std::mt19937 random(seed);
        std::normal_distribution<float> normal;
        for (int64_t i = 0; i < context->count(); ++i)
            static_cast<float*>(context->dataPointer())[i] = normal(random);
    };
    // Marks every frame as valid, so the cross mask is all zero.
    std::fill_n(static_cast<float*>(contextMask->dataPointer()), canaryFrames, 1.0f);
    // Built once; the window loop only rewrites the contents of these arrays between predictions.
    const platform::ml::MLDictionaryFeatureProvider decoderInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"input_ids", ids}, {"decoder_mask", mask}, {"encoder_embeddings", context}, {"encoder_mask", contextMask}});
    const platform::ml::MLDictionaryFeatureProvider projectionInput(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"hidden", hidden}});
    const auto& prompt = tessaphone::CanaryConfig::promptEnTranscribePnc;
    platform::ml::MLPredictionOptions options;
    // Declares input_ids as a sequence padded to canaryLength with 0; the valid count is updated
    // before each step.
    options.paddedSequence = platform::ml::MLPaddedSequence{"input_ids", canaryLength, 0};
    const auto window = [&](tessaphone::bench::StepPageFaults& faults) {
        // Each window starts from zeros, then writes the prompt with mask 1, so no tokens from the
        // previous window remain.
        auto* idValues = static_cast<int32_t*>(ids->dataPointer());
        auto* maskValues = static_cast<float*>(mask->dataPointer());
        std::fill_n(idValues, canaryLength, 0);
        std::fill_n(maskValues, canaryLength, 0.0f);
        for (size_t i = 0; i < prompt.size(); ++i) {
            idValues[i] = prompt[i];
            maskValues[i] = 1.0f;
        }
        // Runs exactly canaryTokens steps after the prompt; prompt.size() + 45 must stay ≤ 128, or
        // the writes run past the arrays.
        for (int64_t position = static_cast<int64_t>(prompt.size()); position < static_cast<int64_t>(prompt.size()) + canaryTokens; ++position) {
            // Marks the step boundary to the page-fault counter before the step's two predictions.
            faults.step();
            options.paddedSequence->valid = position;
            const auto states =
                set.decoder->prediction(decoderInput, options)->featureValue("decoder")->multiArrayValue();
            // Decoder output is [1, L, W], so row r starts at r·W. Row position − 1 is the last
            // filled token, which needs a non-empty prompt. For example, a prompt of 5 reads row 4
            // and writes the next id at 5.
            const auto* row = static_cast<const float*>(states->dataPointer()) + (position - 1) * canaryWidth;
            std::copy_n(row, canaryWidth, static_cast<float*>(hidden->dataPointer()));
            const auto logits = set.projection->prediction(projectionInput)->featureValue("logits")->multiArrayValue();
            // The arg-max id becomes input at the next step, and its mask is set to 1 so the pad
            // bias no longer hides it.
            idValues[position] = static_cast<int32_t>(tessaphone::CanaryManager::argmax(*logits));
            maskValues[position] = 1.0f;
        }
    };
    // A first window prepares the weights; the recognizer pays that once after loading, not per window.
    encode(7);
    // The warm-up window uses seed 7 and the timed windows use seed 5, so the timed states differ
    // from those the warm-up saw.
    tessaphone::bench::StepPageFaults uncounted(0);
    window(uncounted);
    encode(5);
    tessaphone::bench::StepPageFaults faults(5);
    // Each iteration closes its fault tally with finish after the full window.
    for (auto _ : state) {
        window(faults);
        faults.finish();
    }
    state.counters["page_faults_per_step"] = faults.perStep();
    state.counters["decoder_layers"] = canaryLayers;
    state.counters["tokens"] = canaryTokens;
}
// Google Benchmark derives the run name "…/iterations:1/real_time" from these options; the figures
// below look the run up by that string, so changing Iterations or UseRealTime breaks them.
BENCHMARK(BM_CanaryDecodeWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- Paraformer -------------------------------------------------------------------------------

constexpr int64_t paraformerVocabulary = 8404;
constexpr int paraformerEncoderBlocks = 50;
constexpr int paraformerDecoderLayers = 16;
// Sets both the recording length and the numerator of paraformer_rtfx.
constexpr double paraformerSeconds = 30.0;

// Width 512 equals 4 heads × 128; 512 input mel frames map to 512 encoder frames, matching the
// bucket the other bundles declare.
tessaphone::testing::ConformerSize paraformerEncoderSize() {
    tessaphone::testing::ConformerSize size;
    size.blocks = paraformerEncoderBlocks;
    size.width = 512;
    size.heads = 4;
    size.headSize = 128;
    size.feedForward = 2048;
    size.kernel = 11;
    size.frames = 512;
    size.melBins = 560;
    size.inputMelFrames = 512;
    size.subsamplingChannels = 32;
    return size;
}

/// Gives the conformer the encoder's features: "speech" [1, 512, 560] and "speech_lengths" in,
/// "enc_out" [1, 512, 512] out.
void adaptParaformerEncoder(const fs::path& bundle) {
    // Feeds speech [1, 512, 560] into the conformer by transposing it to bins-first mel [1, 560,
    // 512], and exposes the conformer's "encoded" as enc_out.
    tessaphone::testing::ConformerInterface interface;
    interface.parameters = "tensor<fp32, [1, 512, 560]> speech, tensor<int32, [1]> speech_lengths";
    interface.prologue =
        "            tensor<fp32, [1, 560, 512]> mel = transpose(perm = tensor<int32, [3]>([0, 2, 1]), "
        "x = speech)[name = string(\"mel\")];\n";
    interface.epilogue =
        "            tensor<fp32, [1, 512, 512]> enc_out = identity(x = encoded)[name = "
        "string(\"enc_out\")];\n";
    interface.results = "enc_out";
    tessaphone::testing::rewriteConformerInterface(bundle, interface);
    tessaphone::testing::writeMinimalMlMetadata(bundle, {{"speech", "Float32", {1, 512, 560}}, {"speech_lengths", "Int32", {1}}},
                                                {{"enc_out", "Float32", {1, 512, 512}}});
}

// A 512→1 linear layer per encoder frame, a sigmoid to (0, 1), then a flattening to one weight per
// frame [1, 512]; the width, heads and feed-forward given to DecoderProgram are unused since only
// linear is called.
void writeParaformerCifAlphas(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    DecoderProgram p(writer, 512, 4, 2048, 21);
    p.linear("weight_head", "enc_out", 512, 512, 1);
    p.statement(fp32({1, 512, 1}), "weight_sigmoid", "sigmoid(x = weight_head)");
    p.statement(fp32({1, 512}), "alphas", "reshape(shape = tensor<int32, [2]>([1, 512]), x = weight_sigmoid)");
    writer.write(program18(fp32({1, 512, 512}) + " enc_out", p.text, "alphas"));
    tessaphone::testing::writeMinimalMlMetadata(bundle, {{"enc_out", "Float32", {1, 512, 512}}}, {{"alphas", "Float32", {1, 512}}});
}

void writeParaformerDecoder(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    DecoderProgram p(writer, 512, 4, 2048, 22);
    const auto zeroMask = fp32({1, 1});
    // A single [1, 1] zero constant broadcasts as the mask for both self- and cross-attention, so
    // every position and every frame is visible.
    p.text += "        " + zeroMask + " open_mask = const()[name = string(\"open_mask\"), val = " + zeroMask + "([[0]])];\n";
    const auto out = p.layers(paraformerDecoderLayers, "ac", 128, "enc", 512, "open_mask", "open_mask");
    // Logits are [1, 128, 8404], one row per acoustic embedding, matching the metadata.
    p.linear("logits", out, 128, 512, paraformerVocabulary);
    writer.write(program18(fp32({1, 512, 512}) + " enc, tensor<int32, [1]> elen, " + fp32({1, 128, 512}) +
                               " ac, tensor<int32, [1]> tn",
                           p.text, "logits"));
    tessaphone::testing::writeMinimalMlMetadata(bundle,
                                                {{"enc", "Float32", {1, 512, 512}},
                                                 {"elen", "Int32", {1}},
                                                 {"ac", "Float32", {1, 128, 512}},
                                                 {"tn", "Int32", {1}}},
                                                {{"logits", "Float32", {1, 128, paraformerVocabulary}}});
}

// Member order makes the manager and recording go before the directory holding the bundles.
struct ParaformerSet {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<tessaphone::ParaformerManager> manager;
    std::vector<float> recording;
};

ParaformerSet& paraformerSet() {
    static ParaformerSet set;
    static const bool built = [] {
        const auto folder = set.directory.path();
        const auto alphabet = tessaphone::testing::ToneAlphabet::ofWords({"one", "two", "three", "four"});
        tessaphone::testing::writeSenseVoiceTonePreprocessor(folder / "ParaformerPreprocessor.mlmodelc", alphabet);
        // The encoder and decoder bundles carry the _int8 names and are loaded with int8 precision
        // below.
        const auto encoder = folder / "ParaformerEncoder_int8.mlmodelc";
        tessaphone::testing::writeConformerBundle(encoder, paraformerEncoderSize(), tessaphone::testing::ConformerWeights::int8);
        adaptParaformerEncoder(encoder);
        writeParaformerCifAlphas(folder / "ParaformerCifAlphas.mlmodelc");
        writeParaformerDecoder(folder / "ParaformerDecoder_int8.mlmodelc");
        // The vocabulary is sized to the decoder's 8,404 logits, so every arg-max id has an entry.
        tessaphone::bench::writeNumberedVocabulary(folder, {"<blank>", "<s>", "</s>"}, paraformerVocabulary,
                                                   "w");
        set.manager = std::make_unique<tessaphone::ParaformerManager>(
            tessaphone::ParaformerModels::load(folder, tessaphone::ParaformerPrecision::int8));
        set.recording = tessaphone::bench::alternatingToneWords(alphabet, 40, paraformerSeconds);
        return true;
    }();
    (void)built;
    return set;
}

// The set is built on the first call, outside the timed runs.
void BM_ParaformerTranscribe30s(benchmark::State& state) {
    auto& set = paraformerSet();
    tessaphone::bench::timeTranscription(state, *set.manager, set.recording);
    state.counters["encoder_blocks"] = paraformerEncoderBlocks;
    state.counters["decoder_layers"] = paraformerDecoderLayers;
}
// Two iterations give the name "…/iterations:2/real_time" that paraformer_rtfx looks up.
BENCHMARK(BM_ParaformerTranscribe30s)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using tessaphone::bench::Measurement;
using tessaphone::bench::Measurements;

// Milliseconds per second of audio: window time × 1000 / 15 s. For example, a 1.2 s window gives
// 80 ms per audio second.
const bool canaryRegistered = tessaphone::bench::addRunFigure(
    "canary_decode_ms_per_audio_s", "BM_CanaryDecodeWindow/iterations:1/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0 / 15.0; });

// Republishes the page_faults_per_step counter of the same run.
const bool canaryFaultsRegistered = tessaphone::bench::addCounterFigure(
    "canary_step_page_faults", "BM_CanaryDecodeWindow/iterations:1/real_time", "page_faults_per_step",
    "faults");

// Real-time factor: 30 s of audio divided by the seconds per run. For example, 1.5 s per run gives
// 20×.
const bool paraformerRegistered = tessaphone::bench::addRunFigure(
    "paraformer_rtfx", "BM_ParaformerTranscribe30s/iterations:2/real_time", "x",
    [](const Measurement& run) { return paraformerSeconds / run.realSecondsPerIteration; });

// A token reads the float32 weights of the decoder's layers (self- and cross-attention projections
// with their biases, the feed-forward) and of the projection to the logits, and the encoder states.
const bool canaryFloorRegistered = tessaphone::bench::addMemoryFloorFigure(
    "canary_step_vs_memory_floor_ratio",
    static_cast<double>((canaryLayers * (8 * (canaryWidth * canaryWidth + canaryWidth) +
                                         2 * 4096 * canaryWidth + 4096 + canaryWidth) +
                         canaryVocabulary * (canaryWidth + 1)) *
                            4 +
                        canaryFrames * canaryWidth * 4),
    [](const Measurements& measurements) -> std::optional<double> {
        // The floor works out to 4 layers × 16,790,528 floats plus 16,384 × 1,025 for the
        // projection, giving 83,955,712 floats or 335,822,848 bytes, plus 770,048 bytes of encoder
        // states, for 336,592,896 bytes per token. Layer norms carry no weights, and the embedding
        // only gathers rows.
        const auto run =
            tessaphone::bench::find(measurements, "BM_CanaryDecodeWindow/iterations:1/real_time");
        // Without the Canary run there is no measured step, so no figure is produced.
        if (!run) return std::nullopt;
        // Seconds per token is the window time over its 45 steps. For example, 0.9 s gives 20 ms
        // per token.
        return run->realSecondsPerIteration / canaryTokens;
    });

}  // namespace
