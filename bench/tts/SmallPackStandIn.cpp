/*
 * Writes a complete pack folder: one stateful bundle with `prefill`, `generate` and
 * `generate_decode` functions, a separate float32 decoder bundle, `arch.json`,
 * `pocket_state.json`, and a constants folder with tokenizer, embedding table,
 * beginning-of-sequence row and a voice file. `Body` collects one function's statements; all
 * bodies of a bundle share an offsets map, so each weight name enters the blob once and every
 * function reuses it. Weight seeds come from a hash of the name, so a name yields the same values
 * in either bundle. `transformer` serves both the multi-row prefill and the one-row step, which
 * reads and writes its key/value caches as `state` variables. `step` and `mimi` are composed into
 * the fused function.
 */
#include "bench/tts/SmallPackStandIn.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "bench/support/RandomWeights.hpp"

namespace tessaphone::bench {

namespace {

namespace fs = std::filesystem;
using testing::MlBundleWriter;
using Shape = SmallPackStandInShape;

// Thin wrapper so every random buffer in this file goes through `randomWeights` with an explicit
// seed.
std::vector<float> randomValues(std::size_t count, float scale, uint32_t seed) { return randomWeights(count, scale, seed); }

// Joins a shape as text: {1, 2, 3} gives "[1, 2, 3]" and an empty shape gives "[]".
std::string dims(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}
// `tensor("fp16", {1, 8})` gives "tensor<fp16, [1, 8]>".
std::string tensor(const std::string& dtype, const std::vector<int64_t>& shape) {
    return "tensor<" + dtype + ", " + dims(shape) + ">";
}
// An int32 literal whose length is the value count: `ints({16, 64})` gives "tensor<int32,
// [2]>([16, 64])".
std::string ints(const std::vector<int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

/// Statements of one function, with random weights going into the bundle's blob (each weight name is
/// written once per bundle and shared by its functions).
class Body {
public:
    // The writer and the offsets map belong to the caller and must outlive the body. Bodies built
    // over the same map share weights.
    Body(MlBundleWriter& writer, std::map<std::string, uint64_t>& offsets, const std::string& weightType)
        : writer_(writer), offsets_(offsets), weightType_(weightType) {}

    void line(const std::string& type, const std::string& name, const std::string& call) {
        text_ += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    // For statements that do not fit the "type name = call" form, such as `write_state`, which has
    // no result.
    void raw(const std::string& statement) { text_ += "        " + statement + "\n"; }
    /// A [rows, columns] weight of the body's weight type, scaled like 1 / sqrt(columns).
    std::string weight(const std::string& name, int64_t rows, int64_t columns) {
        // Values are scaled by 2 / columns, so a 1024-column weight uses 2/1024.
        const std::string type = tensor(weightType_, {rows, columns});
        // Only the first use of a name draws values and appends them to the blob; later uses, in
        // this body or another over the same map, reuse the recorded offset.
        auto found = offsets_.find(name);
        if (found == offsets_.end()) {
            const auto values = randomValues(static_cast<std::size_t>(rows * columns),
                                             2.0F / static_cast<float>(columns), seedOf(name));
            const uint64_t offset = weightType_ == "fp16" ? writer_.addFloat16(values) : writer_.addFloat32(values);
            found = offsets_.emplace(name, offset).first;
        }
        // Each body still emits its own `const` line pointing at the shared offset, since every
        // function needs the weight declared in its own scope.
        text_ += "        " + type + " " + name + " = const()[name = string(\"" + name +
                 "\"), val = " + MlBundleWriter::blobValue(type, found->second) + "];\n";
        return name;
    }
    const std::string& weightType() const { return weightType_; }
    const std::string& text() const { return text_; }

private:
    // Folds each byte of the name into a fixed start value by xor then multiply. The seed
    // therefore depends only on the name, not on declaration order, and `w_up` gets the same
    // values in both bundles (rounded to float16 in one).
    static uint32_t seedOf(const std::string& name) {
        uint32_t seed = 2166136261u;
        for (const char c : name) seed = (seed ^ static_cast<uint8_t>(c)) * 16777619u;
        return seed;
    }
    MlBundleWriter& writer_;
    std::map<std::string, uint64_t>& offsets_;
    std::string weightType_;
    std::string text_;
};

std::string castTo(const std::string& dtype, const std::string& x) {
    return "cast(dtype = string(\"" + dtype + "\"), x = " + x + ")";
}

/// The transformer over `rows` rows: "x0" fp16 [rows, dModel] in, "hidden" fp16 [rows, dModel] out;
/// every layer writes its keys and values at position .. position + rows and attends causally.
void transformer(Body& b, const Shape& g, int64_t rows) {
    // Each layer keeps separate key and value states of [1, cacheLen, heads, headDim].
    const std::string h = tensor("fp16", {rows, g.dModel});
    const std::string r = std::to_string(rows);
    const std::vector<int64_t> cache = {1, g.cacheLen, g.heads, g.headDim};
    // The write window is [0, p, 0, 0] to [1, p + rows, heads, headDim]. With 64 rows at position
    // 10, the new keys and values fill slots 10..73.
    b.line("tensor<int32, [1]>", "p", castTo("int32", "position"));
    b.line("tensor<int32, [1]>", "pe", "add(x = p, y = int32(" + r + "))");
    b.line("tensor<int32, [4]>", "cache_begin",
           "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([0]), p, "
           "tensor<int32, [2]>([0, 0])))");
    b.line("tensor<int32, [4]>", "cache_end",
           "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([1]), pe, " +
               ints({g.heads, g.headDim}) + "))");
    // Causal mask [1, rows, cacheLen]: slot s is hidden from row t when s > position + t.
    b.line(tensor("int32", {g.cacheLen}), "slots",
           "range_1d(end = int32(" + std::to_string(g.cacheLen) + "), start = int32(0), step = int32(1))");
    // `slot_row` [1, cacheLen] against `row_column` [rows, 1] broadcasts to [rows, cacheLen]. At
    // position 10 with two rows, row 0 sees slots 0..10 and row 1 sees slots 0..11.
    b.line(tensor("int32", {1, g.cacheLen}), "slot_row", "reshape(shape = " + ints({1, g.cacheLen}) + ", x = slots)");
    b.line(tensor("int32", {rows}), "row_numbers", "range_1d(end = int32(" + r + "), start = int32(0), step = int32(1))");
    b.line(tensor("int32", {rows}), "row_positions", "add(x = row_numbers, y = p)");
    b.line(tensor("int32", {rows, 1}), "row_column", "reshape(shape = " + ints({rows, 1}) + ", x = row_positions)");
    b.line(tensor("bool", {rows, g.cacheLen}), "future", "greater(x = slot_row, y = row_column)");
    b.line(tensor("fp16", {rows, g.cacheLen}), "future_h", castTo("fp16", "future"));
    // Hidden slots get -30000 and visible ones 0; the result is added to the scaled scores before
    // the softmax.
    b.line(tensor("fp16", {rows, g.cacheLen}), "mask_rows", "mul(x = future_h, y = fp16(-30000))");
    b.line(tensor("fp16", {1, rows, g.cacheLen}), "mask",
           "reshape(shape = " + ints({1, rows, g.cacheLen}) + ", x = mask_rows)");
    // With headDim 64 the factor is 0.125, written by `to_string` as "0.125000".
    const std::string scale = std::to_string(1.0 / std::sqrt(static_cast<double>(g.headDim)));
    for (int64_t i = 0; i < g.layers; ++i) {
        const std::string l = std::to_string(i);
        const std::string x = "x" + l;
        b.line(h, "n" + l, "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = " + x + ")");
        for (const std::string part : {"q", "k", "v"}) {
            b.weight("w" + part + l, g.dModel, g.dModel);
            b.line(h, part + l, "linear(weight = w" + part + l + ", x = n" + l + ")");
        }
        // Each state is read, patched at the window, and written back. Attention then uses the
        // patched value rather than re-reading the state, so the new rows see their own keys and
        // values.
        for (const std::string part : {"k", "v"}) {
            const std::string state = part + "_cache" + l;
            b.line(tensor("fp16", {1, rows, g.heads, g.headDim}), part + "r" + l,
                   "reshape(shape = " + ints({1, rows, g.heads, g.headDim}) + ", x = " + part + l + ")");
            b.line(tensor("fp16", cache), part + "old" + l, "read_state(input = " + state + ")");
            b.line(tensor("fp16", cache), part + "upd" + l,
                   "slice_update(begin = cache_begin, end = cache_end, update = " + part + "r" + l + ", x = " + part +
                       "old" + l + ")");
            b.raw("write_state(data = " + part + "upd" + l + ", input = " + state + ")[name = string(\"" + part +
                  "write" + l + "\")];");
            b.line(tensor("fp16", {g.cacheLen, g.heads, g.headDim}), part + "all" + l,
                   "reshape(shape = " + ints({g.cacheLen, g.heads, g.headDim}) + ", x = " + part + "upd" + l + ")");
            b.line(tensor("fp16", {g.heads, g.cacheLen, g.headDim}), part + "heads" + l,
                   "transpose(perm = tensor<int32, [3]>([1, 0, 2]), x = " + part + "all" + l + ")");
        }
        // Attention is built from matmuls: per head, scores [heads, rows, cacheLen] = q · kᵀ,
        // scaled, masked and softmaxed over slots, then multiplied by the values.
        b.line(tensor("fp16", {rows, g.heads, g.headDim}), "qr" + l,
               "reshape(shape = " + ints({rows, g.heads, g.headDim}) + ", x = q" + l + ")");
        b.line(tensor("fp16", {g.heads, rows, g.headDim}), "qheads" + l,
               "transpose(perm = tensor<int32, [3]>([1, 0, 2]), x = qr" + l + ")");
        b.line(tensor("fp16", {g.heads, rows, g.cacheLen}), "scores" + l,
               "matmul(transpose_x = bool(false), transpose_y = bool(true), x = qheads" + l + ", y = kheads" + l + ")");
        b.line(tensor("fp16", {g.heads, rows, g.cacheLen}), "scaled" + l, "mul(x = scores" + l + ", y = fp16(" + scale + "))");
        b.line(tensor("fp16", {g.heads, rows, g.cacheLen}), "masked" + l, "add(x = scaled" + l + ", y = mask)");
        b.line(tensor("fp16", {g.heads, rows, g.cacheLen}), "probs" + l, "softmax(axis = int32(-1), x = masked" + l + ")");
        b.line(tensor("fp16", {g.heads, rows, g.headDim}), "att" + l,
               "matmul(transpose_x = bool(false), transpose_y = bool(false), x = probs" + l + ", y = vheads" + l + ")");
        b.line(tensor("fp16", {rows, g.heads, g.headDim}), "att_rows" + l,
               "transpose(perm = tensor<int32, [3]>([1, 0, 2]), x = att" + l + ")");
        b.line(h, "att_flat" + l, "reshape(shape = " + ints({rows, g.dModel}) + ", x = att_rows" + l + ")");
        b.weight("wo" + l, g.dModel, g.dModel);
        b.line(h, "o" + l, "linear(weight = wo" + l + ", x = att_flat" + l + ")");
        // Residual around attention, then a layer-normed GELU feed-forward of width ffDim with a
        // second residual.
        b.line(h, "res" + l, "add(x = " + x + ", y = o" + l + ")");
        b.line(h, "m" + l, "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = res" + l + ")");
        b.weight("wu" + l, g.ffDim, g.dModel);
        b.line(tensor("fp16", {rows, g.ffDim}), "u" + l, "linear(weight = wu" + l + ", x = m" + l + ")");
        b.line(tensor("fp16", {rows, g.ffDim}), "gel" + l, "gelu(mode = string(\"TANH_APPROXIMATION\"), x = u" + l + ")");
        b.weight("wd" + l, g.dModel, g.ffDim);
        b.line(h, "d" + l, "linear(weight = wd" + l + ", x = gel" + l + ")");
        b.line(h, "x" + std::to_string(i + 1), "add(x = res" + l + ", y = d" + l + ")");
    }
    // The final norm is named `hidden`, which `step` reads for the flow head's conditioning and
    // the end-of-speech logit.
    b.line(h, "hidden", "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp16(0.00001), x = x" +
                            std::to_string(g.layers) + ")");
}

/// One step: "latent_final" fp32 [1, ldim] and "is_eos" fp32 [1] from "sequence", "latent_init" and
/// the cache.
void step(Body& b, const Shape& g) {
    // The step flattens the fp32 [1, 1, ldim] sequence, casts it to float16 and projects it to one
    // row. It runs a one-row transformer that writes a single cache slot at `position`, then
    // refines `latent_init` through flowSteps residual updates of 0.125 * linear(silu(linear(z) +
    // cond)).
    const std::string row = tensor("fp16", {1, g.dModel});
    const std::string latent = tensor("fp16", {1, g.ldim});
    b.line(tensor("fp32", {1, g.ldim}), "sequence_flat", "reshape(shape = " + ints({1, g.ldim}) + ", x = sequence)");
    b.line(latent, "sequence_h", castTo("fp16", "sequence_flat"));
    b.weight("w_in", g.dModel, g.ldim);
    b.line(row, "x0", "linear(weight = w_in, x = sequence_h)");
    transformer(b, g, 1);
    b.weight("w_cond", g.dModel, g.dModel);
    b.line(row, "cond", "linear(weight = w_cond, x = hidden)");
    b.line(latent, "z0", castTo("fp16", "latent_init"));
    for (int64_t k = 0; k < g.flowSteps; ++k) {
        const std::string s = std::to_string(k);
        b.weight("w_flow_in" + s, g.dModel, g.ldim);
        b.weight("w_flow_out" + s, g.ldim, g.dModel);
        b.line(row, "fa" + s, "linear(weight = w_flow_in" + s + ", x = z" + s + ")");
        b.line(row, "fb" + s, "add(x = fa" + s + ", y = cond)");
        b.line(row, "fh" + s, "silu(x = fb" + s + ")");
        b.line(latent, "fd" + s, "linear(weight = w_flow_out" + s + ", x = fh" + s + ")");
        b.line(latent, "fe" + s, "mul(x = fd" + s + ", y = fp16(0.125))");
        // `z<k+1>` chains the updates, so the loop ends at `z<flowSteps>`; with zero flow steps,
        // `latent_final` is just the cast `latent_init`.
        b.line(latent, "z" + std::to_string(k + 1), "add(x = z" + s + ", y = fe" + s + ")");
    }
    b.line(tensor("fp32", {1, g.ldim}), "latent_final", castTo("fp32", "z" + std::to_string(g.flowSteps)));
    b.weight("w_eos", 1, g.dModel);
    b.line(tensor("fp16", {1, 1}), "eos_h", "linear(weight = w_eos, x = hidden)");
    b.line(tensor("fp32", {1, 1}), "eos_raw", castTo("fp32", "eos_h"));
    // Random weights would end speech at a random step: keep the logit low so every text runs its
    // whole frame budget.
    b.line(tensor("fp32", {1, 1}), "eos_low", "sub(x = eos_raw, y = fp32(100))");
    // Reshaped to [1] to match the `is_eos` output declared in the function signature.
    b.line("tensor<fp32, [1]>", "is_eos", "reshape(shape = tensor<int32, [1]>([1]), x = eos_low)");
}

/// The Mimi stand-in in the body's weight type: `latent` fp32 [1, ldim], "phase", the streaming states
/// "conv<j>" fp32 and the context `context` [1, P, width] (body type) to "audio" fp32 [1, frame],
/// "conv<j>_out" and `contextOut`.
void mimi(Body& b, const Shape& g, const std::string& latent, const std::string& context, const std::string& contextOut) {
    // `t` is the body's weight type. In float16 mode the inputs are cast; in float32 mode
    // `identity` is used, so both modes emit the same statement names.
    const std::string t = b.weightType();
    const int64_t w = g.mimiWidth;
    const int64_t p = g.mimiContext;
    const std::string row = tensor(t, {1, w});
    if (t == "fp16") {
        b.line(tensor(t, {1, g.ldim}), "mimi_latent", castTo(t, latent));
    } else {
        b.line(tensor(t, {1, g.ldim}), "mimi_latent", "identity(x = " + latent + ")");
    }
    b.weight("w_up", w, g.ldim);
    b.line(row, "mimi_h", "linear(weight = w_up, x = mimi_latent)");
    std::string h = "mimi_h";
    // Each conv state drops its oldest of six columns and appends the new tanh row as column 6.
    // The hidden row chains from one state to the next.
    for (int64_t j = 0; j < g.mimiConvStates; ++j) {
        const std::string c = "conv" + std::to_string(j);
        b.weight("w_" + c, w, w);
        b.line(row, c + "_proj", "linear(weight = w_" + c + ", x = " + h + ")");
        b.line(row, c + "_act", "tanh(x = " + c + "_proj)");
        // Conv states are always float32, so the activation is cast up when the weights are
        // float16.
        b.line(tensor("fp32", {1, w}), c + "_act32", t == "fp16" ? castTo("fp32", c + "_act") : "identity(x = " + c + "_act)");
        b.line(tensor("fp32", {1, w, 1}), c + "_column", "reshape(shape = " + ints({1, w, 1}) + ", x = " + c + "_act32)");
        b.line(tensor("fp32", {1, w, 5}), c + "_kept",
               "slice_by_index(begin = tensor<int32, [3]>([0, 0, 1]), end = " + ints({1, w, 6}) + ", x = " + c + ")");
        b.line(tensor("fp32", {1, w, 6}), c + "_out",
               "concat(axis = int32(2), interleave = bool(false), values = (" + c + "_kept, " + c + "_column))");
        h = c + "_act";
    }
    // The context buffer: the row at the phase's slot (phase mod P) takes the new hidden state.
    b.line(tensor("fp32", {2, p}), "phase_folded", "reshape(shape = " + ints({2, p}) + ", x = phase)");
    b.line(tensor("fp32", {1, p}), "phase_slot_row",
           "reduce_sum(axes = tensor<int32, [1]>([0]), keep_dims = bool(true), x = phase_folded)");
    b.line(tensor("fp32", {1, p, 1}), "slot32", "reshape(shape = " + ints({1, p, 1}) + ", x = phase_slot_row)");
    b.line(tensor(t, {1, p, 1}), "slot", t == "fp16" ? castTo(t, "slot32") : "identity(x = slot32)");
    // context_out = context * (1 - slot) + slot * h_row. Rows where the slot is 0 are kept, and
    // the selected row is replaced by the new hidden state, broadcast from [1, 1, w].
    b.line(tensor(t, {1, p, 1}), "slot_keep", "sub(x = " + std::string(t == "fp16" ? "fp16(1)" : "fp32(1)") + ", y = slot)");
    b.line(tensor(t, {1, p, w}), "context_kept", "mul(x = " + context + ", y = slot_keep)");
    b.line(tensor(t, {1, 1, w}), "h_row", "reshape(shape = " + ints({1, 1, w}) + ", x = " + h + ")");
    b.line(tensor(t, {1, p, w}), "context_new", "mul(x = slot, y = h_row)");
    b.line(tensor(t, {1, p, w}), contextOut, "add(x = context_kept, y = context_new)");
    // The mean over all P context rows is added to the hidden row before the audio projection.
    b.line(tensor(t, {1, w}), "context_mean",
           "reduce_mean(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = " + contextOut + ")");
    b.line(row, "mimi_mixed", "add(x = " + h + ", y = context_mean)");
    b.weight("w_audio", g.frameSize, w);
    b.line(tensor(t, {1, g.frameSize}), "audio_t", "linear(weight = w_audio, x = mimi_mixed)");
    b.line(tensor("fp32", {1, g.frameSize}), "audio", t == "fp16" ? castTo("fp32", "audio_t") : "identity(x = audio_t)");
}

// Declares key and value cache states for every layer in the order k_cache0, v_cache0, k_cache1,
// ..., followed by the context state `attn0_cache`. The same list is appended to all three
// functions.
std::string states(const Shape& g) {
    std::string text;
    for (int64_t i = 0; i < g.layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            text += ", state<" + tensor("fp16", {1, g.cacheLen, g.heads, g.headDim}) + "> " + kind + std::to_string(i);
        }
    }
    return text + ", state<" + tensor("fp16", {1, g.mimiContext, g.mimiWidth}) + "> attn0_cache";
}

// One fp32 [1, mimiWidth, 6] input per conv state, named as `mimi` expects. `convResults` lists
// their `_out` names in the same order.
std::string convParameters(const Shape& g) {
    std::string text;
    for (int64_t j = 0; j < g.mimiConvStates; ++j) {
        text += ", " + tensor("fp32", {1, g.mimiWidth, 6}) + " conv" + std::to_string(j);
    }
    return text;
}

std::string convResults(const Shape& g) {
    std::string text;
    for (int64_t j = 0; j < g.mimiConvStates; ++j) text += ", conv" + std::to_string(j) + "_out";
    return text;
}

// One writer and one offsets map serve all three bodies, so the transformer and flow weights, all
// float16, are stored once and shared. `generate` and the fused body contain identical step
// statements; the fused one also reads the context state, runs the decoder and writes the state
// back.
void writeStateBundle(const fs::path& bundle, const Shape& g) {
    MlBundleWriter writer(bundle);
    std::map<std::string, uint64_t> offsets;
    const std::string stepInputs = tensor("fp32", {1, 1, g.ldim}) + " sequence, " + tensor("fp32", {1, g.ldim}) +
                                   " latent_init, tensor<fp32, [1]> position";
    Body prefill(writer, offsets, "fp16");
    // The conditioning window [1, prefillRows, dModel] is dropped to rows before casting to
    // float16 for the transformer.
    prefill.line(tensor("fp32", {g.prefillRows, g.dModel}), "rows",
                 "reshape(shape = " + ints({g.prefillRows, g.dModel}) + ", x = conditioning)");
    prefill.line(tensor("fp16", {g.prefillRows, g.dModel}), "x0", castTo("fp16", "rows"));
    transformer(prefill, g, g.prefillRows);
    // The position advances by `valid_len`, not by the window size. With 15 valid rows of 64, it
    // moves by 15, and the next write starts there, overwriting the slots filled by padding rows.
    prefill.line("tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    Body generate(writer, offsets, "fp16");
    step(generate, g);
    Body fused(writer, offsets, "fp16");
    step(fused, g);
    fused.line(tensor("fp16", {1, g.mimiContext, g.mimiWidth}), "context", "read_state(input = attn0_cache)");
    mimi(fused, g, "latent_final", "context", "context_next");
    fused.raw("write_state(data = context_next, input = attn0_cache)[name = string(\"context_write\")];");
    const std::string all = states(g);
    // `generate_decode` takes the step inputs plus a [1, 2P] phase and the conv states, and
    // returns the audio and conv outputs after the step's latent and end-of-speech flag.
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(" + tensor("fp32", {1, g.prefillRows, g.dModel}) +
        " conditioning, tensor<fp32, [1]> valid_len, tensor<fp32, [1]> position" + all + ") {\n" + prefill.text() +
        "    } -> (new_position);\n    func generate<ios18>(" + stepInputs + all + ") {\n" + generate.text() +
        "    } -> (latent_final, is_eos);\n    func generate_decode<ios18>(" + stepInputs + ", " +
        tensor("fp32", {1, 2 * g.mimiContext}) + " phase" + convParameters(g) + all + ") {\n" + fused.text() +
        "    } -> (latent_final, is_eos, audio" + convResults(g) + ");\n}\n";
    writer.write(program, true);
    testing::writeToneBundleMarker(bundle);
}

// Float32 weights with an offsets map of its own. The context enters as the plain input
// `attn0_cache` and leaves as `attn0_cache_out`, and the shared weight names give the same seeded
// values as the fused function.
void writeMimiBundle(const fs::path& bundle, const Shape& g) {
    MlBundleWriter writer(bundle);
    std::map<std::string, uint64_t> offsets;
    Body body(writer, offsets, "fp32");
    mimi(body, g, "latent", "attn0_cache", "attn0_cache_out");
    const std::string program = "program(1.3)\n{\n    func main<ios18>(" + tensor("fp32", {1, g.ldim}) + " latent, " +
                                tensor("fp32", {1, 2 * g.mimiContext}) + " phase" + convParameters(g) + ", " +
                                tensor("fp32", {1, g.mimiContext, g.mimiWidth}) + " attn0_cache) {\n" + body.text() +
                                "    } -> (audio" + convResults(g) + ", attn0_cache_out);\n}\n";
    writer.write(program, true);
    testing::writeToneBundleMarker(bundle);
}

// Creates parent folders first, then writes the bytes in binary mode, replacing any existing file.
void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

// Writes both bundles, then the two JSON files, then the constants. Embedding table,
// beginning-of-sequence row and voice cache use fixed seeds 7, 8 and 9, so every run produces the
// same files.
void writeSmallPackStandIn(const fs::path& folder, const Shape& g) {
    writeStateBundle(folder / "pocket_state.mlmodelc", g);
    writeMimiBundle(folder / "mimi_decoder.mlmodelc", g);
    // The vocabulary size is the tone set's piece count; the embedding table holds vocab * dModel
    // values.
    const auto vocab = static_cast<int64_t>(testing::SmallPackToneSet::pieces().size());
    // Widths derive from the shape: `attn_dim` and `kv_dim` are heads * headDim (16 * 64 = 1024),
    // and `mimi_decoder_head_dim` is mimiWidth / 8 in integer division.
    const nlohmann::ordered_json arch = {
        {"model_id", "small-pack-stand-in"}, {"d_model", g.dModel}, {"num_layers", g.layers},
        {"num_heads", g.heads}, {"num_kv_heads", g.heads}, {"head_dim", g.headDim},
        {"attn_dim", g.heads * g.headDim}, {"kv_dim", g.heads * g.headDim}, {"ff_dim", g.ffDim},
        {"z_dim", g.ldim}, {"ldim", g.ldim}, {"flow_type", "lsd"}, {"rope_max_period", 10000.0},
        {"eos_threshold", -4.0}, {"temperature", 0.7}, {"min_frames_before_eos", 2}, {"text_vocab", vocab},
        {"insert_bos_before_voice", false}, {"sample_rate", 24000}, {"frame_size", g.frameSize},
        {"upsample_stride", g.frameSize}, {"mimi_decoder_dim", g.mimiWidth}, {"mimi_decoder_layers", 1},
        {"mimi_decoder_heads", 8}, {"mimi_decoder_head_dim", g.mimiWidth / 8},
        {"mimi_decoder_context", g.mimiContext}};
    writeBytes(folder / "arch.json", arch.dump());
    nlohmann::ordered_json conv = nlohmann::ordered_json::object();
    // Conv names and shapes match those declared by `convParameters`.
    for (int64_t j = 0; j < g.mimiConvStates; ++j) conv["conv" + std::to_string(j)] = {1, g.mimiWidth, 6};
    // The function names and `mimi_phases` = 2P match the program's functions and its phase input
    // width.
    const nlohmann::ordered_json state = {{"functions", {"prefill", "generate", "generate_decode"}},
                                          {"kv_cache_len", g.cacheLen},
                                          {"cond_prefill_t_max", g.prefillRows},
                                          {"mimi_phases", 2 * g.mimiContext},
                                          {"mimi_capacity", g.mimiContext},
                                          {"mimi_tokens_per_frame", 1},
                                          {"mimi_conv_io", conv},
                                          {"mimi_state", {{"attn0_cache", {1, g.mimiContext, g.mimiWidth}}}}};
    writeBytes(folder / "pocket_state.json", state.dump());
    const auto constants = folder / "constants_bin";
    writeBytes(constants / "tokenizer.model", testing::SmallPackToneSet::tokenizerModel());
    writeBytes(constants / "text_embed_table.bin",
               testing::float32Bytes(randomValues(static_cast<std::size_t>(vocab * g.dModel), 1.0F, 7)));
    writeBytes(constants / "bos_emb.bin", testing::float32Bytes(randomValues(static_cast<std::size_t>(g.ldim), 1.0F, 8)));
    std::vector<testing::SafetensorsEntry> voice;
    // One random buffer of [2, 1, voicePositions, heads, headDim] is reused for every layer, each
    // paired with an offset equal to voicePositions.
    const auto cache = randomValues(static_cast<std::size_t>(2 * g.voicePositions * g.heads * g.headDim), 1.0F, 9);
    for (int64_t i = 0; i < g.layers; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        voice.push_back({prefix + "cache", "F32", {2, 1, g.voicePositions, g.heads, g.headDim}, testing::float32Bytes(cache)});
        voice.push_back({prefix + "offset", "I64", {}, testing::int64Bytes(g.voicePositions)});
    }
    writeBytes(constants / "alba.safetensors", testing::safetensorsFile(voice));
}

// One-line summary of the shape for printing, ending with a note that the weights are random.
std::string describe(const Shape& g) {
    return "d_model " + std::to_string(g.dModel) + ", " + std::to_string(g.layers) + " layers, " +
           std::to_string(g.heads) + " x " + std::to_string(g.headDim) + " heads, feed-forward " +
           std::to_string(g.ffDim) + ", " + std::to_string(g.cacheLen) + "-slot cache, prefill windows of " +
           std::to_string(g.prefillRows) + ", flow head " + std::to_string(g.flowSteps) + " x (" +
           std::to_string(g.ldim) + " -> " + std::to_string(g.dModel) + " -> " + std::to_string(g.ldim) +
           "), float32 Mimi decoder of width " + std::to_string(g.mimiWidth) + " (" +
           std::to_string(g.mimiConvStates) + " streaming states, " + std::to_string(g.mimiContext) +
           "-row context, " + std::to_string(g.frameSize) + "-sample frames), voice of " +
           std::to_string(g.voicePositions) + " positions, random weights";
}

}  // namespace tessaphone::bench
