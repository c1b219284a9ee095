/*
 * Writes two kinds of Pocket-style packs as program text for MlBundleWriter.
 * SmallPackCounterModels is sized by a Geometry, and its caches and counters only grow by fixed
 * amounts, so a caller can tell how often, and with what, each function ran. SmallPackToneSet has
 * a fixed geometry: "prefill" copies conditioning rows into the float16 caches, the steps read
 * those rows back through PocketToneSet's shared row logic to pick a tone, and the decoder turns
 * that tone into a sine frame. readPieces, readWords and readPhases recover the result from the
 * audio. Each pack pairs one stateful bundle ("prefill", "generate", "generate_decode" over the
 * same cache states) with a separate Mimi decoder, "arch.json", "pocket_state.json" and
 * "constants_bin", and the shapes in the JSON must match those in the programs.
 */
#include "tests/support/ToneModelGenerator+SmallPack.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/dsp/ComplexDFT.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

using Geometry = SmallPackCounterModels::Geometry;

// One layer's float16 cache type, [1, cacheLen, kvHeads, headDim], shared by keys and values.
std::string cacheType(const Geometry& g) { return fp16({1, g.cacheLen, g.kvHeads, g.headDim}); }

// Builds the state parameter list in layer order (k_cache0, v_cache0, k_cache1, ...); each entry
// begins with ", " so it can be appended straight after a function's last ordinary input.
std::string cacheStates(const Geometry& g) {
    std::string states;
    for (int64_t i = 0; i < g.layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            states += ", state<" + cacheType(g) + "> " + kind + std::to_string(i);
        }
    }
    return states;
}

// Emits read, add and write for one state; growth may be a variable name or a literal such as
// "fp16(1)", and the write is named "<name>_write" so no two states share a statement name.
void growState(std::string& s, const std::string& type, const std::string& name, const std::string& growth) {
    statement(s, type, name + "_old", "read_state(input = " + name + ")");
    statement(s, type, name + "_new", "add(x = " + name + "_old, y = " + growth + ")");
    s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name + "_write\")];\n";
}

// Every layer's keys and values grow by the same amount, so any single cache element shows the
// caller the total growth.
void growCaches(std::string& s, const Geometry& g, const std::string& growth) {
    for (int64_t i = 0; i < g.layers; ++i) {
        for (const std::string kind : {"k_cache", "v_cache"}) growState(s, cacheType(g), kind + std::to_string(i), growth);
    }
}

/// latent [1, ldim], phase [1, 2P], conv0 [1, 2] -> audio [1, frameSize], conv0_out.
void decode(std::string& s, const Geometry& g, const std::string& latent) {
    // Two phase entries per frame of decoder context, matching "mimi_phases" in stateJson.
    const int64_t phases = 2 * g.framesInContext;
    std::string indices;
    // Weight i is 0.01 × i, so phase entry i adds 0.01 i to the gain.
    for (int64_t i = 0; i < phases; ++i) indices += (i ? ", " : "") + std::to_string(0.01 * static_cast<double>(i));
    statement(s, fp32({1, phases}), "phase_weighted",
              "mul(x = phase, y = tensor<fp32, [" + std::to_string(phases) + "]>([" + indices + "]))");
    statement(s, fp32({1, 1}), "phase_gain_part",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = phase_weighted)");
    // gain = 1 + Σ 0.01 i · phase[i]: an all-zero phase gives 1, a one-hot phase at entry 3 gives
    // 1.03.
    statement(s, fp32({1, 1}), "phase_gain", "add(x = phase_gain_part, y = fp32(1))");
    // Repeats the latent frameSize / ldim times; frameSize must be a multiple of ldim or the tiled
    // length falls short of the declared [1, frameSize].
    statement(s, fp32({1, g.frameSize}), "tiled",
              "tile(reps = tensor<int32, [2]>([1, " + std::to_string(g.frameSize / g.ldim) + "]), x = " + latent + ")");
    statement(s, fp32({1, g.frameSize}), "scaled", "mul(x = tiled, y = phase_gain)");
    statement(s, fp32({1, 1}), "conv_first",
              "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 1]), x = conv0)");
    // Only conv0[0, 0] reaches the audio, at 0.001 per unit, so each sample is latent × gain +
    // 0.001 × conv0[0, 0].
    statement(s, fp32({1, 1}), "conv_term", "mul(x = conv_first, y = fp32(0.001))");
    statement(s, fp32({1, g.frameSize}), "audio", "add(x = scaled, y = conv_term)");
    // Each call returns conv0 + 1, so feeding it back makes the 0.001 × conv0 term count decode
    // calls.
    statement(s, fp32({1, 2}), "conv0_out", "add(x = conv0, y = fp32(1))");
}

}  // namespace

// Prefill grows the caches by valid_len and advances position by valid_len; generate grows them by
// 1 and returns latent = sequence + latent_init; generate_decode does the same, then decodes and
// grows attn0_cache by 1.
void SmallPackCounterModels::writeStateful(const std::filesystem::path& bundle, const Geometry& g) {
    const std::string states = cacheStates(g);
    const std::string z = std::to_string(g.ldim);
    const std::string phases = std::to_string(2 * g.framesInContext);
    std::string prefill;
    // The caches are float16, so valid_len is cast before it is added; valid_len 5 adds 5 to every
    // element.
    statement(prefill, "tensor<fp16, [1]>", "growth", "cast(dtype = string(\"fp16\"), x = valid_len)");
    growCaches(prefill, g, "growth");
    statement(prefill, "tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    // One lambda fills both step bodies, so "generate" and "generate_decode" grow the caches and
    // compute the latent identically.
    auto step = [&](std::string& s) {
        growCaches(s, g, "fp16(1)");
        statement(s, fp32({1, g.ldim}), "flat_sequence",
                  "reshape(shape = tensor<int32, [2]>([1, " + z + "]), x = sequence)");
        statement(s, fp32({1, g.ldim}), "latent_final", "add(x = flat_sequence, y = latent_init)");
        // is_eos echoes the position input, so the caller decides which EOS value it reads back.
        statement(s, "tensor<fp32, [1]>", "is_eos", "identity(x = position)");
    };
    std::string generate;
    step(generate);
    std::string generateDecode;
    step(generateDecode);
    // Only generate_decode touches attn0_cache, adding 1 to its four elements per call, so that
    // state counts decode steps while "generate" leaves it as it was.
    growState(generateDecode, fp16({1, 4}), "attn0_cache", "fp16(1)");
    decode(generateDecode, g, "latent_final");
    const std::string stepInputs = "tensor<fp32, [1, 1, " + z + "]> sequence, tensor<fp32, [1, " + z +
                                   "]> latent_init, tensor<fp32, [1]> position";
    // All three functions declare the same cache and attn0_cache states, so their values carry
    // from one call to the next; each result list must name values its body defines.
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(tensor<fp32, [1, " + std::to_string(g.prefillRows) + ", " +
        std::to_string(g.dModel) + "]> conditioning, tensor<fp32, [1]> valid_len, tensor<fp32, [1]> position" + states +
        ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + prefill + "    } -> (new_position);\n" +
        "    func generate<ios18>(" + stepInputs + states + ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + generate +
        "    } -> (latent_final, is_eos);\n" + "    func generate_decode<ios18>(" + stepInputs +
        ", tensor<fp32, [1, " + phases + "]> phase, tensor<fp32, [1, 2]> conv0" + states +
        ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + generateDecode +
        "    } -> (latent_final, is_eos, audio, conv0_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

void SmallPackCounterModels::writeMimiDecoder(const std::filesystem::path& bundle, const Geometry& g,
                                              int64_t latentCount) {
    std::string body;
    // With more latent inputs than ldim, only the first ldim lanes are decoded: latentCount 64
    // with ldim 32 drops lanes 32 to 63.
    const std::string latent = latentCount == g.ldim ? "latent" : "latent_head";
    if (latentCount != g.ldim) {
        statement(body, fp32({1, g.ldim}), "latent_head",
                  "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " +
                      std::to_string(g.ldim) + "]), x = latent)");
    }
    decode(body, g, latent);
    // Takes the same phase and conv0 shapes as generate_decode and runs the same decode, so both
    // give the same audio for the same inputs.
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, " + std::to_string(latentCount) +
                                "]> latent, tensor<fp32, [1, " + std::to_string(2 * g.framesInContext) +
                                "]> phase, tensor<fp32, [1, 2]> conv0) {\n" + body + "    } -> (audio, conv0_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

// Most sizes come from the geometry: attn_dim and kv_dim are kvHeads × headDim, ff_dim is 4 ×
// dModel, frame_size and upsample_stride both equal frameSize, and text_vocab is the PocketToneSet
// piece count.
std::string SmallPackCounterModels::archJson(const Geometry& g) {
    const nlohmann::json json = {
        {"model_id", "tone-small"}, {"d_model", g.dModel}, {"num_layers", g.layers}, {"num_heads", g.kvHeads},
        {"num_kv_heads", g.kvHeads}, {"head_dim", g.headDim}, {"attn_dim", g.kvHeads * g.headDim},
        {"kv_dim", g.kvHeads * g.headDim}, {"ff_dim", 4 * g.dModel}, {"z_dim", g.ldim}, {"ldim", g.ldim},
        {"flow_type", "lsd"}, {"rope_max_period", 10000.0}, {"eos_threshold", -4.0}, {"temperature", 0.7},
        {"min_frames_before_eos", 2}, {"text_vocab", static_cast<int64_t>(PocketToneSet::pieces().size())},
        {"insert_bos_before_voice", false}, {"sample_rate", 24000}, {"frame_size", g.frameSize},
        {"upsample_stride", g.frameSize}, {"mimi_decoder_dim", 8}, {"mimi_decoder_layers", 1},
        {"mimi_decoder_heads", 1}, {"mimi_decoder_head_dim", 8}, {"mimi_decoder_context", g.framesInContext}};
    // nlohmann::json keeps object keys sorted, so the dump is alphabetical rather than in the
    // order written above.
    return json.dump();
}

std::string SmallPackCounterModels::stateJson(const Geometry& g) {
    // The function names match the program; kv_cache_len and cond_prefill_t_max give the cache and
    // conditioning row counts, and mimi_conv_io and mimi_state give the conv0 [1, 2] and
    // attn0_cache [1, 4] shapes used above.
    const nlohmann::json json = {{"functions", {"prefill", "generate", "generate_decode"}},
                                 {"kv_cache_len", g.cacheLen},
                                 {"cond_prefill_t_max", g.prefillRows},
                                 {"mimi_phases", 2 * g.framesInContext},
                                 {"mimi_capacity", g.framesInContext},
                                 {"mimi_tokens_per_frame", 1},
                                 {"mimi_conv_io", {{"conv0", {1, 2}}}},
                                 {"mimi_state", {{"attn0_cache", {1, 4}}}}};
    return json.dump();
}

void SmallPackCounterModels::writePack(const std::filesystem::path& folder, const Geometry& g) {
    writeStateful(folder / "pocket_state.mlmodelc", g);
    writeMimiDecoder(folder / "mimi_decoder.mlmodelc", g, g.ldim);
    // Compiled bundles carry a "coremldata.bin"; the pack's presence check looks for it.
    for (const char* bundle : {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc"}) {
        platform::sys::writeFileAtomically(folder / bundle / "coremldata.bin", std::string(16, '\0'));
    }
    platform::sys::writeFileAtomically(folder / "arch.json", archJson(g));
    platform::sys::writeFileAtomically(folder / "pocket_state.json", stateJson(g));
    const auto constants = folder / "constants_bin";
    std::filesystem::create_directories(constants);
    const auto vocab = static_cast<std::size_t>(PocketToneSet::pieces().size());
    std::vector<float> table(vocab * static_cast<std::size_t>(g.dModel));
    // Row id holds id in every lane: with dModel 64, elements 0 to 63 are 0 and 64 to 127 are 1,
    // so an embedding shows which token was looked up.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / static_cast<std::size_t>(g.dModel));
    platform::sys::writeFileAtomically(constants / "text_embed_table.bin", float32Bytes(table));
    std::vector<float> bos(static_cast<std::size_t>(g.ldim), 0.5f);
    platform::sys::writeFileAtomically(constants / "bos_emb.bin", float32Bytes(bos));
    platform::sys::writeFileAtomically(constants / "tokenizer.model", PocketToneSet::tokenizerModel());
    std::vector<SafetensorsEntry> entries;
    // Four voice rows per layer; every key and value element is 2.0, and the offset of 4 marks all
    // four as filled.
    const int64_t rows = 4;
    for (int64_t i = 0; i < g.layers; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        std::vector<float> cache(static_cast<std::size_t>(2 * rows * g.kvHeads * g.headDim), 2.0f);
        // The leading 2 holds keys then values, laid out as [2, 1, rows, kvHeads, headDim].
        entries.push_back({prefix + "cache", "F32", {2, 1, rows, g.kvHeads, g.headDim}, float32Bytes(cache)});
        entries.push_back({prefix + "offset", "I64", {}, int64Bytes(rows)});
    }
    platform::sys::writeFileAtomically(constants / "alba.safetensors", safetensorsFile(entries));
}

}  // namespace tessaphone::testing

// ---------------------------------------------------------------------------------------------
// The designed small packs.

namespace tessaphone::testing {

namespace {

// The literal [32] in stepLogic's bool tensor types depends on this value and on toneLdim.
constexpr int64_t toneLanes = 32;  // key/value heads x head width: the lanes of one cache row
// Cache rows; also written as the literal 512 in bool tensor types below and reported as
// kv_cache_len.
constexpr int64_t toneSlots = 512;
// Width of a conditioning and text-embedding row; only its first 32 values reach the cache.
constexpr int64_t toneDModel = 64;
constexpr int64_t toneLdim = 32;
constexpr int64_t toneFrame = 1920;
// Conditioning rows per prefill call; the literal 64 in prefill's bool tensor types must follow
// it.
constexpr int64_t tonePrefillRows = 64;
constexpr int64_t toneLayers = 2;
constexpr int64_t tonePhases = 2 * SmallPackToneSet::framesInContext;

// [1, slots, heads, head width], which readCache views as 512 rows of 32 lanes.
const std::vector<int64_t> toneCacheShape = {1, toneSlots, 2, 16};

// Layer order k_cache0, v_cache0, k_cache1, v_cache1, then the [1, 1] decode counter attn0_cache,
// each entry with a leading ", ".
std::string toneStates() {
    std::string states;
    for (int64_t i = 0; i < toneLayers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            states += ", state<" + fp16(toneCacheShape) + "> " + kind + std::to_string(i);
        }
    }
    return states + ", state<" + fp16({1, 1}) + "> attn0_cache";
}

/// Layer 0's keys and values as float32 "keys" and "vals" [slots, lanes], and "pos" [1, 1].
void readCache(std::string& s) {
    // Reads layer 0 only: writeCache adds the same delta to every layer, so layer 0 stands for
    // them all.
    for (const auto& [kind, name] : {std::pair<std::string, std::string>{"k_cache0", "keys"}, {"v_cache0", "vals"}}) {
        statement(s, fp16(toneCacheShape), name + "_h", "read_state(input = " + kind + ")");
        statement(s, fp32(toneCacheShape), name + "_w", castTo("fp32", name + "_h"));
        // Flattening heads into lanes puts head h, width w at lane 16 h + w; lanes 0 and 1 hold a
        // row's value and marker.
        statement(s, fp32({toneSlots, toneLanes}), name, reshapeTo({toneSlots, toneLanes}, name + "_w"));
    }
    statement(s, fp32({1, 1}), "pos", reshapeTo({1, 1}, "position"));
    // slots [512, 1] carries each row's slot index, which prefill and the step compare with pos.
    lanes(s, "slots_flat", toneSlots);
    statement(s, fp32({toneSlots, 1}), "slots", reshapeTo({toneSlots, 1}, "slots_flat"));
}

/// Adds `delta` [slots, lanes] to every layer's keys and values.
void writeCache(std::string& s, const std::string& delta) {
    // The delta is reshaped once, then every layer's keys and values get it, widened to float32
    // for the add and narrowed back to float16.
    statement(s, fp32(toneCacheShape), "delta_cache", reshapeTo(toneCacheShape, delta));
    for (int64_t i = 0; i < toneLayers; ++i) {
        for (const std::string kind : {"k_cache", "v_cache"}) {
            const std::string name = kind + std::to_string(i);
            statement(s, fp16(toneCacheShape), name + "_old", "read_state(input = " + name + ")");
            statement(s, fp32(toneCacheShape), name + "_wide", castTo("fp32", name + "_old"));
            statement(s, fp32(toneCacheShape), name + "_sum", "add(x = " + name + "_wide, y = delta_cache)");
            // Float16 keeps integers exact only up to 2048, which covers the highest tone here,
            // 200 + 25 × 28 = 900 Hz, plus a 50 Hz shift.
            statement(s, fp16(toneCacheShape), name + "_new", castTo("fp16", name + "_sum"));
            s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name +
                 "_write\")];\n";
        }
    }
}

/// From the cache: "latent_final" [1, ldim], "is_eos" [1] and the step row written at the position.
void stepLogic(std::string& s) {
    readCache(s);
    // Values come from the value cache and markers from the key cache; prefill writes the same
    // rows to both, so the two agree.
    statement(s, fp32({toneSlots, 1}), "values", sliceOf({0, 0}, {toneSlots, 1}, "vals"));
    statement(s, fp32({toneSlots, 1}), "markers", sliceOf({0, 1}, {toneSlots, 2}, "keys"));
    // Shared with PocketToneSet's designed step, which turns markers, values, slots and pos into
    // the counts, out0 and eos.
    PocketToneSet::appendRowCounts(s);
    PocketToneSet::appendSpokenPitch(s);
    // latent = (out0, 0.001 noise[1], 0...)
    lanes(s, "latent_lanes", toneLdim);
    // An out0 of 350 and latent_init[1] of 2 give (350, 0.002, 0, ...); the bool type's literal 32
    // must match toneLdim.
    statement(s, "tensor<bool, [32]>", "latent_first_b", "equal(x = latent_lanes, y = fp32(0))");
    statement(s, fp32({toneLdim}), "latent_first", castTo("fp32", "latent_first_b"));
    statement(s, "tensor<bool, [32]>", "latent_second_b", "equal(x = latent_lanes, y = fp32(1))");
    statement(s, fp32({toneLdim}), "latent_second", castTo("fp32", "latent_second_b"));
    statement(s, fp32({1, toneLdim}), "latent_pitch", "mul(x = latent_first, y = out0)");
    statement(s, fp32({1, toneLdim}), "noise_scaled", "mul(x = latent_init, y = fp32(0.001))");
    statement(s, fp32({1, toneLdim}), "noise_kept", "mul(x = noise_scaled, y = latent_second)");
    statement(s, fp32({1, toneLdim}), "latent_final", "add(x = latent_pitch, y = noise_kept)");
    // is_eos is eos (+10 or -10) reshaped to [1].
    statement(s, fp32({1}), "is_eos", reshapeTo({1}, "eos"));
    // The step row (0, 4) at the position.
    statement(s, "tensor<bool, [512, 1]>", "step_hit_b", "equal(x = slots, y = pos)");
    statement(s, fp32({toneSlots, 1}), "step_hit", castTo("fp32", "step_hit_b"));
    lanes(s, "row_lanes", toneLanes);
    statement(s, "tensor<bool, [32]>", "marker_lane_b", "equal(x = row_lanes, y = fp32(1))");
    statement(s, fp32({toneLanes}), "marker_lane", castTo("fp32", "marker_lane_b"));
    statement(s, fp32({1, toneLanes}), "marker_row", reshapeTo({1, toneLanes}, "marker_lane"));
    // Marker 4 goes in lane 1, the lane that the "markers" slice reads.
    statement(s, fp32({1, toneLanes}), "step_row", "mul(x = marker_row, y = fp32(4))");
    statement(s, fp32({toneSlots, toneLanes}), "step_delta", "mul(x = step_hit, y = step_row)");
    // The row is added to, not replaced, so it reads (0, 4) only when the slot was empty.
    writeCache(s, "step_delta");
}

/// "audio" [1, frame] and "conv0_out" [1, 1] from `latent` [1, ldim], "phase" [1, 2P], "conv0" [1, 1]
/// and the frames decoded so far, `count` [1, 1].
void decodeLogic(std::string& s, const std::string& latent, const std::string& count) {
    std::string weights;
    for (int64_t i = 0; i < tonePhases; ++i) weights += (i ? ", " : "") + std::to_string(0.01 * static_cast<double>(i));
    // The tone in Hz is latent lane 0.
    statement(s, fp32({1, 1}), "mimi_pitch", sliceOf({0, 0}, {1, 1}, latent));
    statement(s, fp32({1, tonePhases}), "mimi_phase_weighted",
              "mul(x = phase, y = tensor<fp32, [" + std::to_string(tonePhases) + "]>([" + weights + "]))");
    statement(s, fp32({1, 1}), "mimi_phase_rise",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = mimi_phase_weighted)");
    statement(s, fp32({1, 1}), "mimi_gain_relative", "add(x = mimi_phase_rise, y = fp32(1))");
    // Amplitude gain = 0.5 × (1 + Σ 0.01 i · phase[i]): 0.5 with an all-zero phase, 0.515 with a
    // phase one-hot at entry 3; readPhases inverts this.
    statement(s, fp32({1, 1}), "mimi_gain", "mul(x = mimi_gain_relative, y = fp32(0.5))");
    // Clipping to [0, 1] gives 1 for any spoken tone (200 Hz and up) and 0 for a pitch of 0 past
    // the text, so those frames are silent.
    statement(s, fp32({1, 1}), "mimi_voiced", "clip(alpha = fp32(0), beta = fp32(1), x = mimi_pitch)");
    statement(s, fp32({1, 1}), "mimi_amplitude", "mul(x = mimi_gain, y = mimi_voiced)");
    lanes(s, "mimi_index", toneFrame);
    // 0.0000416666666667 is 1/24000, turning a sample index into seconds at 24 kHz.
    statement(s, fp32({toneFrame}), "mimi_time", "mul(x = mimi_index, y = fp32(0.0000416666666667))");
    statement(s, fp32({1, toneFrame}), "mimi_time_row", reshapeTo({1, toneFrame}, "mimi_time"));
    statement(s, fp32({1, toneFrame}), "mimi_cycles_raw", "mul(x = mimi_time_row, y = mimi_pitch)");
    // Each decoded frame adds a quarter cycle to the start phase: count 2 with conv0 0 starts at
    // 0.5 cycle.
    statement(s, fp32({1, 1}), "mimi_turn", "mul(x = " + count + ", y = fp32(0.25))");
    statement(s, fp32({1, 1}), "mimi_start", "add(x = conv0, y = mimi_turn)");
    statement(s, fp32({1, toneFrame}), "mimi_cycles", "add(x = mimi_cycles_raw, y = mimi_start)");
    statement(s, fp32({1, toneFrame}), "mimi_angle", "mul(x = mimi_cycles, y = fp32(6.283185307179586))");
    statement(s, fp32({1, toneFrame}), "mimi_wave", "sin(x = mimi_angle)");
    statement(s, fp32({1, toneFrame}), "audio", "mul(x = mimi_wave, y = mimi_amplitude)");
    // 0.08 s × pitch is the number of cycles in one frame; with the extra 0.1 and mod 1, pitch 250
    // and conv0 0 give 20.1, which becomes 0.1.
    statement(s, fp32({1, 1}), "mimi_frame_cycles", "mul(x = mimi_pitch, y = fp32(0.08))");
    statement(s, fp32({1, 1}), "mimi_frame_turn", "add(x = mimi_frame_cycles, y = fp32(0.1))");
    statement(s, fp32({1, 1}), "mimi_offset_sum", "add(x = conv0, y = mimi_frame_turn)");
    statement(s, fp32({1, 1}), "conv0_out", "mod(x = mimi_offset_sum, y = fp32(1))");
}

}  // namespace

const std::vector<std::string>& SmallPackToneSet::pieces() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result = {"<unk>", "\u2581", ".", ",", "!", "?"};
        for (const char* word : {"hello", "world", "it", "costs", "5", "dollars", "the", "quick", "brown", "fox",
                                 "good", "morning", "we", "speak", "slowly", "today", "and", "then"}) {
            result.push_back("\u2581" + std::string(word));
        }
        for (const char* word : {"Hello", "It", "The", "Good", "We"}) result.push_back("\u2581" + std::string(word));
        return result;
    }();
    return list;
}

float SmallPackToneSet::toneFrequency(int64_t tokenId) { return 200.0F + 25.0F * static_cast<float>(tokenId); }

// Any name other than "marius", including "alba" and "default", shifts by 0.
float SmallPackToneSet::voiceShift(const std::string& voice) { return voice == "marius" ? 50.0F : 0.0F; }

std::string SmallPackToneSet::tokenizerModel() { return PocketToneSet::sentencePieceModel(pieces()); }

// Prefill copies each valid conditioning row's first 32 values into cache slot position + row
// index in every layer, then advances position by valid_len; generate runs stepLogic, and
// generate_decode also decodes with the frame count kept in attn0_cache.
void SmallPackToneSet::writeStateful(const std::filesystem::path& bundle) {
    const std::string states = toneStates();
    std::string prefill;
    readCache(prefill);
    const int64_t rows = tonePrefillRows;
    statement(prefill, fp32({rows, toneDModel}), "rows", reshapeTo({rows, toneDModel}, "conditioning"));
    statement(prefill, fp32({rows, toneLanes}), "row_lanes", sliceOf({0, 0}, {rows, toneLanes}, "rows"));
    lanes(prefill, "row_numbers", rows);
    statement(prefill, fp32({1, rows}), "row_index", reshapeTo({1, rows}, "row_numbers"));
    statement(prefill, fp32({1, 1}), "valid", reshapeTo({1, 1}, "valid_len"));
    // The literal [1, 64] must match tonePrefillRows; rows whose index is at or past valid_len are
    // dropped.
    statement(prefill, "tensor<bool, [1, 64]>", "row_valid_b", "less(x = row_index, y = valid)");
    statement(prefill, fp32({1, rows}), "row_valid", castTo("fp32", "row_valid_b"));
    statement(prefill, fp32({1, rows}), "row_target", "add(x = row_index, y = pos)");
    // placement[slot, row] is 1 where slot = pos + row and the row is valid: pos 4 and valid_len 3
    // send rows 0, 1, 2 to slots 4, 5, 6, and a target past 511 matches no slot and is lost.
    statement(prefill, "tensor<bool, [512, 64]>", "placement_b", "equal(x = slots, y = row_target)");
    statement(prefill, fp32({toneSlots, rows}), "placement_hot", castTo("fp32", "placement_b"));
    statement(prefill, fp32({toneSlots, rows}), "placement", "mul(x = placement_hot, y = row_valid)");
    // [512, 64] × [64, 32] puts each row's lanes at its slot; slots with no row get zeros, so the
    // add leaves them unchanged.
    statement(prefill, fp32({toneSlots, toneLanes}), "write_delta",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = placement, y = row_lanes)");
    writeCache(prefill, "write_delta");
    // Position 4 with valid_len 3 returns 7.
    statement(prefill, fp32({1}), "new_position", "add(x = position, y = valid_len)");

    std::string generate;
    stepLogic(generate);

    std::string generateDecode;
    stepLogic(generateDecode);
    // The decode counter is attn0_cache as float16 [1, 1]: it is read, used as the count, then
    // written back + 1, so only generate_decode calls advance it.
    statement(generateDecode, fp16({1, 1}), "mimi_count_h", "read_state(input = attn0_cache)");
    statement(generateDecode, fp32({1, 1}), "mimi_count", castTo("fp32", "mimi_count_h"));
    decodeLogic(generateDecode, "latent_final", "mimi_count");
    statement(generateDecode, fp32({1, 1}), "mimi_count_next", "add(x = mimi_count, y = fp32(1))");
    statement(generateDecode, fp16({1, 1}), "mimi_count_next_h", castTo("fp16", "mimi_count_next"));
    generateDecode += "        write_state(data = mimi_count_next_h, input = attn0_cache)[name = "
                      "string(\"attn0_cache_write\")];\n";

    // Both step functions take these three inputs; generate_decode adds phase and conv0.
    const std::string stepInputs = fp32({1, 1, toneLdim}) + " sequence, " + fp32({1, toneLdim}) + " latent_init, " +
                                   fp32({1}) + " position";
    // Every function gets the full toneStates list, including attn0_cache on prefill and generate,
    // which do not touch it.
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(" + fp32({1, rows, toneDModel}) + " conditioning, " + fp32({1}) +
        " valid_len, " + fp32({1}) + " position" + states + ") {\n" + prefill + "    } -> (new_position);\n" +
        "    func generate<ios18>(" + stepInputs + states + ") {\n" + generate + "    } -> (latent_final, is_eos);\n" +
        "    func generate_decode<ios18>(" + stepInputs + ", " + fp32({1, tonePhases}) + " phase, " + fp32({1, 1}) +
        " conv0" + states + ") {\n" + generateDecode + "    } -> (latent_final, is_eos, audio, conv0_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
    writeToneBundleMarker(bundle);
}

void SmallPackToneSet::writeMimiDecoder(const std::filesystem::path& bundle) {
    std::string body;
    // The standalone decoder takes the frame count as a plain input named attn0_cache and returns
    // it + 1 as attn0_cache_out; the caller must feed conv0_out and attn0_cache_out back in for
    // the phase to run on.
    decodeLogic(body, "latent", "attn0_cache");
    statement(body, fp32({1, 1}), "attn0_cache_out", "add(x = attn0_cache, y = fp32(1))");
    const std::string program = "program(1.3)\n{\n    func main<ios18>(" + fp32({1, toneLdim}) + " latent, " +
                                fp32({1, tonePhases}) + " phase, " + fp32({1, 1}) + " conv0, " + fp32({1, 1}) +
                                " attn0_cache) {\n" + body + "    } -> (audio, conv0_out, attn0_cache_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
    writeToneBundleMarker(bundle);
}

// kestrom picks the model id and adds three fade-in keys; the rest follows the constants above: 2
// heads × 16 = 32 lanes and a text_vocab of 29.
std::string SmallPackToneSet::archJson(bool kestrom) {
    // ordered_json keeps the keys in insertion order when dumped.
    nlohmann::ordered_json json = {
        {"model_id", kestrom ? "kestrom-31m-en-tone" : "english-2m-tone"}, {"d_model", toneDModel},
        {"num_layers", toneLayers}, {"num_heads", 2}, {"num_kv_heads", 2}, {"head_dim", 16},
        {"attn_dim", toneLanes}, {"kv_dim", toneLanes}, {"ff_dim", 4 * toneDModel}, {"z_dim", toneLdim},
        {"ldim", toneLdim}, {"flow_type", "lsd"}, {"rope_max_period", 10000.0}, {"eos_threshold", -4.0},
        {"temperature", 0.7}, {"min_frames_before_eos", 2},
        {"text_vocab", static_cast<int64_t>(pieces().size())}, {"insert_bos_before_voice", false},
        {"sample_rate", 24000}, {"frame_size", toneFrame}, {"upsample_stride", toneFrame},
        {"mimi_decoder_dim", 8}, {"mimi_decoder_layers", 1}, {"mimi_decoder_heads", 1},
        {"mimi_decoder_head_dim", 8}, {"mimi_decoder_context", framesInContext}};
    if (kestrom) {
        json["fade_in"] = true;
        json["fade_in_ms"] = 5.0;
        json["fade_in_shape"] = "cosine";
    }
    return json.dump();
}

std::string SmallPackToneSet::stateJson() {
    // conv0 and attn0_cache are both [1, 1] here, matching generate_decode's inputs and
    // toneStates.
    const nlohmann::ordered_json json = {{"functions", {"prefill", "generate", "generate_decode"}},
                                         {"kv_cache_len", toneSlots},
                                         {"cond_prefill_t_max", tonePrefillRows},
                                         {"mimi_phases", tonePhases},
                                         {"mimi_capacity", framesInContext},
                                         {"mimi_tokens_per_frame", 1},
                                         {"mimi_conv_io", {{"conv0", {1, 1}}}},
                                         {"mimi_state", {{"attn0_cache", {1, 1}}}}};
    return json.dump();
}

void SmallPackToneSet::writePack(const std::filesystem::path& folder, bool kestrom) {
    writeStateful(folder / "pocket_state.mlmodelc");
    writeMimiDecoder(folder / "mimi_decoder.mlmodelc");
    writeFile(folder / "arch.json", archJson(kestrom));
    writeFile(folder / "pocket_state.json", stateJson());
    const auto constants = folder / "constants_bin";
    const auto& list = pieces();
    // Embedding row id is (toneFrequency(id), 1, 0, ...), a text row with marker 1 that prefill
    // copies into the cache as it is: id 6 gives (350, 1).
    std::vector<float> table(list.size() * toneDModel, 0.0F);
    for (std::size_t id = 0; id < list.size(); ++id) {
        table[id * toneDModel] = toneFrequency(static_cast<int64_t>(id));
        table[id * toneDModel + 1] = 1.0F;
    }
    writeFile(constants / "text_embed_table.bin", float32Bytes(table));
    writeFile(constants / "bos_emb.bin", float32Bytes(std::vector<float>(toneLdim, 0.5F)));
    writeFile(constants / "tokenizer.model", tokenizerModel());

    // The kestrom pack ships the voice "default", with shift 0; the other pack ships "alba".
    const std::string voice = kestrom ? "default" : "alba";
    // Layout [2, 1, voiceRows, 2, 16]: half 0 holds keys and half 1 values, and each row is
    // (shift, 2, 0, ...).
    std::vector<float> cache(static_cast<std::size_t>(2 * voiceRows * toneLanes), 0.0F);
    for (int64_t half = 0; half < 2; ++half) {
        for (int64_t p = 0; p < voiceRows; ++p) {
            const auto row = static_cast<std::size_t>((half * voiceRows + p) * toneLanes);
            cache[row] = voiceShift(voice);
            cache[row + 1] = 2.0F;
        }
    }
    std::vector<SafetensorsEntry> entries;
    for (int64_t i = 0; i < toneLayers; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        entries.push_back({prefix + "cache", "F32", {2, 1, voiceRows, 2, 16}, float32Bytes(cache)});
        // The offset equals voiceRows, so every row counts as filled.
        entries.push_back({prefix + "offset", "I64", {}, int64Bytes(voiceRows)});
    }
    writeFile(constants / (voice + ".safetensors"), safetensorsFile(entries));

    // "marius" ships as conditioning rows [1, conditioningRows, 64] of (50, 2, 0, ...) rather than
    // as a cache; given to prefill as conditioning, they become voice rows with marker 2.
    std::vector<float> rows(static_cast<std::size_t>(conditioningRows * toneDModel), 0.0F);
    for (int64_t p = 0; p < conditioningRows; ++p) {
        rows[static_cast<std::size_t>(p * toneDModel)] = voiceShift("marius");
        rows[static_cast<std::size_t>(p * toneDModel + 1)] = 2.0F;
    }
    writeFile(folder / "voices" / "marius.safetensors",
              safetensorsFile({{"emb", "F32", {1, conditioningRows, toneDModel}, float32Bytes(rows)}}));
}

void SmallPackToneSet::writeRepository(const std::filesystem::path& root) {
    // Two packs in one repository; only the second carries fade-in keys and a "default" voice.
    writePack(root / "v3" / "english_2m_2026-10", false);
    writePack(root / "kestrom" / "kestrom-31m-en", true);
}

const std::filesystem::path& SmallPackToneSet::sharedRepository() {
    // A function-local static, so the repository is written once per process on the first call,
    // and every call returns the same path.
    static const std::unique_ptr<TemporaryDirectory> directory = writtenTemporaryFolder(writeRepository);
    return directory->path();
}

std::vector<std::string> SmallPackToneSet::readPieces(const std::vector<float>& samples, float shift) {
    // framePitches finds the strongest 12.5 Hz bin per frame; piecesOfPitches maps those pitches
    // to pieces after taking off the shift.
    return piecesOfPitches(PocketToneSet::framePitches(samples), pieces(), shift);
}

std::vector<std::string> SmallPackToneSet::readWords(const std::vector<float>& samples, float shift) {
    return wordsOfPieces(readPieces(samples, shift));
}

// For each whole 1920-sample frame (a shorter tail is dropped), recovers the phase index from the
// sine's amplitude, or nullopt for a quiet frame.
std::vector<std::optional<int64_t>> SmallPackToneSet::readPhases(const std::vector<float>& samples) {
    constexpr std::size_t frame = toneFrame;
    const auto dft = platform::dsp::ComplexDFT::create(frame);
    std::vector<std::complex<float>> input(frame);
    std::vector<std::complex<float>> output(frame);
    std::vector<std::optional<int64_t>> phases;
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
        for (std::size_t i = 0; i < frame; ++i) input[i] = samples[start + i];
        dft->forward(input, output);
        float strongest = 0;
        // Only bins 1 to 959 are searched, so DC and the Nyquist bin are skipped.
        for (std::size_t k = 1; k < frame / 2; ++k) strongest = std::max(strongest, std::abs(output[k]));
        // A whole-frame sine of amplitude A peaks at A x frame / 2.
        const float amplitude = 2.0F * strongest / static_cast<float>(frame);
        // A voiced frame with zero phase has amplitude 0.5, so anything under 0.1 counts as
        // silent.
        if (amplitude < 0.1F) {
            phases.push_back(std::nullopt);
        } else {
            // Inverts decodeLogic's gain 0.5 × (1 + 0.01 k): an amplitude of 0.515 gives
            // round((1.03 - 1) / 0.01) = 3.
            phases.push_back(std::lround((amplitude / 0.5F - 1.0F) / 0.01F));
        }
    }
    return phases;
}

}  // namespace tessaphone::testing
