/*
 * Builds three model bundles, each as program text plus a weight blob written through an
 * `MlBundleWriter`. The bundles are a transformer step whose key/value caches pass in and out as
 * plain tensors, an eight-step latent decoder, and a decoder that rolls a set of [1, 512, 6]
 * states by one column per call. `ProgramBody` collects statement lines and appends each weight's
 * random values to the writer's blob, embedding the returned offset in that weight's `const` line.
 * Each builder adds every weight through the body before calling `writer.write`, wraps the body
 * text in a `main` function with matching parameter and result lists, and then writes metadata
 * listing the same inputs and outputs.
 */
#include "bench/tts/PocketFlowStepModel.hpp"

#include <string>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelGenerator+Pocket.hpp"
#include "bench/support/RandomWeights.hpp"

namespace tessaphone::bench {

namespace {

using testing::MlBundleWriter;

/// The body of one program: named operation lines and random weights stored in the bundle's blob.
/// Each weight draws from the next seed, scaled by `scaleNumerator` over its column count.
class ProgramBody {
public:
    // The writer is held by reference, so it must outlive the body. `seed_` is pre-incremented for
    // each weight, so a body built with seed 1 draws its first weight from seed 2, its second from
    // seed 3, and so on.
    ProgramBody(MlBundleWriter& writer, uint32_t seed, bool half, float scaleNumerator)
        : writer_(writer), seed_(seed), half_(half), scaleNumerator_(scaleNumerator) {}

    // Emits one statement indented eight spaces, with the result name repeated as the op's name
    // attribute: `line("T", "a", "f(x = b)")` gives `T a = f(x = b)[name = string("a")];`.
    void line(const std::string& type, const std::string& name, const std::string& call) {
        text += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }

    // Every call appends a fresh block of rows * columns values to the blob, even for a repeated
    // name. Values are scaled by `scaleNumerator_ / columns`, so in the step bundle (numerator 2)
    // `w_in` of 1024 x 32 uses 2/32 = 0.0625 and `wu` of 4096 x 1024 uses 2/1024.
    void weight(const std::string& name, int64_t rows, int64_t columns) {
        const std::string type = std::string(half_ ? "tensor<fp16, [" : "tensor<fp32, [") + std::to_string(rows) +
                                 ", " + std::to_string(columns) + "]>";
        const auto values = randomWeights(static_cast<std::size_t>(rows * columns),
                                          scaleNumerator_ / static_cast<float>(columns), ++seed_);
        const auto offset = half_ ? writer_.addFloat16(values) : writer_.addFloat32(values);
        text += "        " + type + " " + name + " = const()[name = string(\"" + name +
                "\"), val = " + MlBundleWriter::blobValue(type, offset) + "];\n";
    }

    // Read by the caller only after all lines and weights are added; it becomes the function body
    // verbatim.
    std::string text;

private:
    MlBundleWriter& writer_;
    uint32_t seed_;
    bool half_;
    float scaleNumerator_;
};

}  // namespace

// Uses seed 1, float16 weights and scale numerator 2. The head's parameter list, inputs, outputs
// and result list are extended once per layer, so the program signature and the metadata always
// name the same features in the same order.
void writePocketFlowStepBundle(const std::filesystem::path& bundle, int64_t layers) {
    MlBundleWriter writer(bundle);
    ProgramBody body(writer, 1, true, 2.0F);
    const std::string h = "tensor<fp16, [1, 1024]>";
    const std::string cache = "tensor<fp32, [2, 1, 512, 16, 64]>";
    auto [parameters, inputs, outputs, results] = testing::PocketToneModels::flowStepHead();

    body.weight("w_in", 1024, 32);
    // The [1, 1, 32] sequence input is flattened to one row so that it lines up with the [1, 32]
    // beginning-of-sequence row for the element-wise select.
    body.line("tensor<fp32, [1, 32]>", "seq_flat", "reshape(shape = tensor<int32, [2]>([1, 32]), x = sequence)");
    // The first step's sequence is NaN: the model takes the beginning-of-sequence embedding there.
    body.line("tensor<bool, [1, 32]>", "seq_known", "equal(x = seq_flat, y = seq_flat)");
    body.line("tensor<fp32, [1, 32]>", "bos_row", "reshape(shape = tensor<int32, [2]>([1, 32]), x = bos_emb)");
    // `select` takes `a` where `cond` is true and `b` elsewhere, element by element. Known values
    // of the sequence stay, and NaN entries (where `equal(x, x)` was false) take the matching
    // beginning-of-sequence value.
    body.line("tensor<fp32, [1, 32]>", "seq_bos", "select(a = seq_flat, b = bos_row, cond = seq_known)");
    body.line("tensor<fp16, [1, 32]>", "seq_half", "cast(dtype = string(\"fp16\"), x = seq_bos)");
    body.line(h, "x0", "linear(weight = w_in, x = seq_half)");
    // Slot indices 0..511, one per cache slot; they are compared against each layer's position to
    // build that layer's attention mask.
    body.line("tensor<int32, [512]>", "slots", "range_1d(end = int32(512), start = int32(0), step = int32(1))");
    // Layer i reads `x<i>` and writes `x<i+1>`, so the chain ends at `x<layers>`.
    for (int64_t i = 0; i < layers; ++i) {
        const std::string l = std::to_string(i);
        const std::string x = "x" + l;
        parameters += ", " + cache + " cache" + l + ", tensor<fp32, [1]> position" + l;
        // Projections of the new token.
        body.line(h, "n" + l, "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = " + x + ")");
        for (const std::string part : {"q", "k", "v"}) {
            body.weight("w" + part + l, 1024, 1024);
            body.line(h, part + l, "linear(weight = w" + part + l + ", x = n" + l + ")");
        }
        // Write k and v at the position.
        body.line("tensor<int32, [1]>", "p" + l, "cast(dtype = string(\"int32\"), x = position" + l + ")");
        body.line("tensor<int32, [1]>", "pe" + l, "add(x = p" + l + ", y = int32(1))");
        // Builds slice bounds for the key half (0) and the value half (1). At position 5 the value
        // half gets begin [1, 0, 5, 0, 0] and end [2, 1, 6, 16, 64], so its [1, 1, 1, 16, 64]
        // block lands in slot 5.
        for (const auto& [part, half] : {std::pair<std::string, int>{"k", 0}, {"v", 1}}) {
            const std::string hp = std::to_string(half);
            body.line("tensor<fp32, [1, 1024]>", part + "w" + l, "cast(dtype = string(\"fp32\"), x = " + part + l + ")");
            body.line("tensor<fp32, [1, 1, 1, 16, 64]>", part + "r" + l,
                 "reshape(shape = tensor<int32, [5]>([1, 1, 1, 16, 64]), x = " + part + "w" + l + ")");
            body.line("tensor<int32, [5]>", part + "b" + l,
                 "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([" + hp +
                     ", 0]), p" + l + ", tensor<int32, [2]>([0, 0])))");
            body.line("tensor<int32, [5]>", part + "e" + l,
                 "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([" +
                     std::to_string(half + 1) + ", 1]), pe" + l + ", tensor<int32, [2]>([16, 64])))");
        }
        // The key update is written into the incoming cache first and the value update into that
        // result. Because of this chaining, both writes survive in the one cache that is returned.
        body.line(cache, "ck" + l,
             "slice_update(begin = kb" + l + ", end = ke" + l + ", update = kr" + l + ", x = cache" + l + ")");
        // The output name follows 2i + 1: layer 0 gives `new_cache_1_x` and layer 2 gives
        // `new_cache_5_x`.
        const std::string updated = "new_cache_" + std::to_string(2 * i + 1) + "_x";
        body.line(cache, updated,
             "slice_update(begin = vb" + l + ", end = ve" + l + ", update = vr" + l + ", x = ck" + l + ")");
        // Attention over the cache up to the position.
        for (const auto& [part, half] : {std::pair<std::string, int>{"k", 0}, {"v", 1}}) {
            const std::string hp = std::to_string(half);
            body.line("tensor<fp32, [1, 1, 512, 16, 64]>", part + "s" + l,
                 "slice_by_index(begin = tensor<int32, [5]>([" + hp + ", 0, 0, 0, 0]), end = tensor<int32, [5]>([" +
                     std::to_string(half + 1) + ", 1, 512, 16, 64]), x = " + updated + ")");
            body.line("tensor<fp32, [1, 512, 16, 64]>", part + "f" + l,
                 "reshape(shape = tensor<int32, [4]>([1, 512, 16, 64]), x = " + part + "s" + l + ")");
            body.line("tensor<fp32, [1, 16, 512, 64]>", part + "t" + l,
                 "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + part + "f" + l + ")");
            body.line("tensor<fp16, [1, 16, 512, 64]>", part + "h" + l, "cast(dtype = string(\"fp16\"), x = " + part + "t" + l + ")");
        }
        // Slots after the position become 1, then -30000 after the multiply; the rest stay 0. With
        // p = 3, slots 0..3 add 0 and slots 4..511 add -30000 to the attention scores.
        body.line("tensor<bool, [512]>", "future" + l, "greater(x = slots, y = p" + l + ")");
        body.line("tensor<fp16, [512]>", "futuref" + l, "cast(dtype = string(\"fp16\"), x = future" + l + ")");
        body.line("tensor<fp16, [512]>", "maskv" + l, "mul(x = futuref" + l + ", y = fp16(-30000))");
        body.line("tensor<fp16, [1, 1, 1, 512]>", "mask" + l,
             "reshape(shape = tensor<int32, [4]>([1, 1, 1, 512]), x = maskv" + l + ")");
        // The 1024-wide query is split into 16 heads of 64 and turned heads-first, [1, 16, 1, 64],
        // to match the key and value layout.
        body.line("tensor<fp16, [1, 1, 16, 64]>", "qr" + l, "reshape(shape = tensor<int32, [4]>([1, 1, 16, 64]), x = q" + l + ")");
        body.line("tensor<fp16, [1, 16, 1, 64]>", "qh" + l,
             "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = qr" + l + ")");
        body.line("tensor<fp16, [1, 16, 1, 64]>", "att" + l,
             "scaled_dot_product_attention(attn_mask = mask" + l + ", key = kh" + l + ", query = qh" + l +
                 ", value = vh" + l + ")");
        // The attention output is turned back to token-first and flattened to [1, 1024] for the
        // output projection.
        body.line("tensor<fp16, [1, 1, 16, 64]>", "att_t" + l,
             "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = att" + l + ")");
        body.line(h, "att_f" + l, "reshape(shape = tensor<int32, [2]>([1, 1024]), x = att_t" + l + ")");
        body.weight("wo" + l, 1024, 1024);
        body.line(h, "o" + l, "linear(weight = wo" + l + ", x = att_f" + l + ")");
        // Residual: the layer input is added to the attention projection before the feed-forward
        // block.
        body.line(h, "r" + l, "add(x = " + x + ", y = o" + l + ")");
        // Feed-forward.
        body.line(h, "m" + l, "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = r" + l + ")");
        body.weight("wu" + l, 4096, 1024);
        body.line("tensor<fp16, [1, 4096]>", "u" + l, "linear(weight = wu" + l + ", x = m" + l + ")");
        body.line("tensor<fp16, [1, 4096]>", "g" + l, "gelu(mode = string(\"TANH_APPROXIMATION\"), x = u" + l + ")");
        body.weight("wd" + l, 1024, 4096);
        body.line(h, "d" + l, "linear(weight = wd" + l + ", x = g" + l + ")");
        // The feed-forward output is added to the residual to give the next layer's input.
        body.line(h, "x" + std::to_string(i + 1), "add(x = r" + l + ", y = d" + l + ")");
        // The advanced position is named `var_<10 + i>` (layer 0 gives `var_10`) and is the input
        // position plus one.
        const std::string positionOut = "var_" + std::to_string(10 + i);
        body.line("tensor<fp32, [1]>", positionOut, "add(x = position" + l + ", y = fp32(1))");
        // Results, inputs and outputs each gain this layer's cache first and its position second,
        // keeping all three lists in the same order.
        results += ", " + updated + ", " + positionOut;
        inputs.push_back({"cache" + l, "Float32", {2, 1, 512, 16, 64}});
        inputs.push_back({"position" + l, "Float32", {1}});
        outputs.push_back({updated, "Float32", {2, 1, 512, 16, 64}});
        outputs.push_back({positionOut, "Float32", {1}});
    }
    // With zero layers this is `x0`, so the final norm reads the input projection directly.
    const std::string last = "x" + std::to_string(layers);
    body.line(h, "final", "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = " + last + ")");
    body.line("tensor<fp32, [1, 1024]>", "final_f", "cast(dtype = string(\"fp32\"), x = final)");
    body.line("tensor<fp32, [1, 1, 1024]>", "transformer_out",
         "reshape(shape = tensor<int32, [3]>([1, 1, 1024]), x = final_f)");
    body.weight("w_eos", 1, 1024);
    // The end-of-speech logit is projected from the float16 normed state, not from the float32
    // copy.
    body.line("tensor<fp16, [1, 1]>", "eos_h", "linear(weight = w_eos, x = final)");
    body.line("tensor<fp32, [1, 1]>", "eos_raw", "cast(dtype = string(\"fp32\"), x = eos_h)");
    // Random weights would end speech at a random step: keep the logit low so every text runs its
    // whole frame budget.
    body.line("tensor<fp32, [1, 1]>", "eos_f", "sub(x = eos_raw, y = fp32(100))");
    body.line("tensor<fp32, [1, 1, 1]>", "eos_logit", "reshape(shape = tensor<int32, [3]>([1, 1, 1]), x = eos_f)");
    // Written only after every weight is in the blob, since each `const` line already embeds its
    // blob offset.
    writer.write("program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" + body.text + "    } -> (" + results +
                 ");\n}\n");
    testing::writeMinimalMlMetadata(bundle, inputs, outputs);
}

// Uses seed 500, float32 weights and scale numerator 1. Each of eight steps adds 0.125 *
// linear(silu(linear(x) + cond)) to the latent. Names chain `latent_init`, `x0` ... `x6`, and the
// eighth step (step 7) is named `latent_final`, the sole result.
void writePocketFlowDecoderBundle(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    ProgramBody body(writer, 500, false, 1.0F);
    body.weight("w_cond", 512, 1024);
    body.line("tensor<fp32, [1, 512]>", "cond", "linear(weight = w_cond, x = transformer_out)");
    std::string x = "latent_init";
    for (int step = 0; step < 8; ++step) {
        const std::string k = std::to_string(step);
        // Two new weights are drawn for every step; with numerator 1, `w_in<k>` (512 x 32) is
        // scaled by 1/32 and `w_out<k>` (32 x 512) by 1/512.
        body.weight("w_in" + k, 512, 32);
        body.weight("w_out" + k, 32, 512);
        body.line("tensor<fp32, [1, 512]>", "a" + k, "linear(weight = w_in" + k + ", x = " + x + ")");
        body.line("tensor<fp32, [1, 512]>", "b" + k, "add(x = a" + k + ", y = cond)");
        body.line("tensor<fp32, [1, 512]>", "h" + k, "silu(x = b" + k + ")");
        body.line("tensor<fp32, [1, 32]>", "d" + k, "linear(weight = w_out" + k + ", x = h" + k + ")");
        body.line("tensor<fp32, [1, 32]>", "e" + k, "mul(x = d" + k + ", y = fp32(0.125))");
        const std::string next = step == 7 ? "latent_final" : "x" + k;
        body.line("tensor<fp32, [1, 32]>", next, "add(x = " + x + ", y = e" + k + ")");
        x = next;
    }
    writer.write("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 1024]> transformer_out, tensor<fp32, [1, 32]> "
                 "latent_init) {\n" + body.text + "    } -> (latent_final);\n}\n");
    testing::writeMinimalMlMetadata(bundle, {{"transformer_out", "Float32", {1, 1024}}, {"latent_init", "Float32", {1, 32}}},
                                    {{"latent_final", "Float32", {1, 32}}});
}

// Uses seed 900 and float32 weights. States are processed in the order given, each one projecting
// and applying tanh to the previous hidden row. With an empty list the audio comes straight from
// `h_in` and the only output is `var_9999`.
void writePocketMimiDecoderBundle(const std::filesystem::path& bundle, const std::vector<std::string>& stateNames) {
    MlBundleWriter writer(bundle);
    ProgramBody body(writer, 900, false, 1.0F);
    std::string parameters = "tensor<fp32, [1, 32]> latent";
    std::vector<testing::MlFeature> inputs = {{"latent", "Float32", {1, 32}}};
    std::vector<testing::MlFeature> outputs = {{"var_9999", "Float32", {1, 1, 1920}}};
    std::string results = "var_9999";
    body.weight("w_up", 512, 32);
    body.line("tensor<fp32, [1, 512]>", "h_in", "linear(weight = w_up, x = latent)");
    std::string h = "h_in";
    // Updated states are named `var_100`, `var_101`, ... in the same order as `stateNames`.
    int index = 100;
    for (const auto& name : stateNames) {
        parameters += ", tensor<fp32, [1, 512, 6]> " + name;
        inputs.push_back({name, "Float32", {1, 512, 6}});
        body.weight("w_" + name, 512, 512);
        body.line("tensor<fp32, [1, 512]>", "c_" + name, "linear(weight = w_" + name + ", x = " + h + ")");
        body.line("tensor<fp32, [1, 512]>", "t_" + name, "tanh(x = c_" + name + ")");
        body.line("tensor<fp32, [1, 512, 1]>", "col_" + name, "reshape(shape = tensor<int32, [3]>([1, 512, 1]), x = t_" + name + ")");
        // Keeps columns 1..5 of the six. Appending the new tanh column after them makes each state
        // a window that drops its oldest column every call.
        body.line("tensor<fp32, [1, 512, 5]>", "keep_" + name,
             "slice_by_index(begin = tensor<int32, [3]>([0, 0, 1]), end = tensor<int32, [3]>([1, 512, 6]), x = " + name + ")");
        const std::string out = "var_" + std::to_string(index++);
        body.line("tensor<fp32, [1, 512, 6]>", out,
             "concat(axis = int32(2), interleave = bool(false), values = (keep_" + name + ", col_" + name + "))");
        outputs.push_back({out, "Float32", {1, 512, 6}});
        results += ", " + out;
        // The next state's projection reads this state's tanh output, so the states form one chain
        // ending in the audio projection.
        h = "t_" + name;
    }
    body.weight("w_audio", 1920, 512);
    body.line("tensor<fp32, [1, 1920]>", "pcm", "linear(weight = w_audio, x = " + h + ")");
    body.line("tensor<fp32, [1, 1, 1920]>", "var_9999", "reshape(shape = tensor<int32, [3]>([1, 1, 1920]), x = pcm)");
    writer.write("program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" + body.text + "    } -> (" + results + ");\n}\n");
    testing::writeMinimalMlMetadata(bundle, inputs, outputs);
}

}  // namespace tessaphone::bench
