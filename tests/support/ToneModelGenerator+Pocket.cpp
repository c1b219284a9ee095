// Stand-in Pocket conditioner and flow-LM step bundles (see the Pocket section of ToneModelGenerator.hpp).

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsp/ComplexDFT.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ProtoWriter.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Per-layer unified cache: axis 0 holds two halves, and writeLayers puts keys at index 0 and
// values at index 1.
const std::string cacheType = "tensor<fp32, [2, 1, 512, 16, 64]>";
const std::vector<int64_t> cacheShape = {2, 1, 512, 16, 64};

/// Cache and position parameters, features and the statements advancing them by `growth` and `step`.
void appendLayers(std::string& parameters, std::string& s, std::string& results, std::vector<MlFeature>& inputs,
                  std::vector<MlFeature>& outputs, int64_t layers, const std::string& growth,
                  const std::string& step) {
    // For layer i it adds inputs cache<i> and position<i>, outputs new_cache_<2i+1>_x and
    // var_<10+i>, and statements adding `growth` to the cache and `step` to the position. Layer 0
    // yields new_cache_1_x and var_10, layer 1 new_cache_3_x and var_11. Each results entry starts
    // with ", ", which callers strip with substr(2).
    for (int64_t i = 0; i < layers; ++i) {
        const std::string layer = std::to_string(i);
        const std::string cacheOut = "new_cache_" + std::to_string(2 * i + 1) + "_x";
        const std::string positionOut = "var_" + std::to_string(10 + i);
        parameters += ", " + cacheType + " cache" + layer + ", tensor<fp32, [1]> position" + layer;
        statement(s, cacheType, cacheOut, "add(x = cache" + layer + ", y = " + growth + ")");
        statement(s, "tensor<fp32, [1]>", positionOut, "add(x = position" + layer + ", y = " + step + ")");
        results += ", " + cacheOut + ", " + positionOut;
        inputs.push_back({"cache" + layer, "Float32", cacheShape});
        inputs.push_back({"position" + layer, "Float32", {1}});
        outputs.push_back({cacheOut, "Float32", cacheShape});
        outputs.push_back({positionOut, "Float32", {1}});
    }
}

}  // namespace

// Signature text, input and output features, and result list of the flow step, with bos_emb as a
// flat [32].
PocketToneModels::FlowStepHead PocketToneModels::flowStepHead() {
    return {"tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [32]> bos_emb",
            {{"sequence", "Float32", {1, 1, 32}}, {"bos_emb", "Float32", {32}}},
            {{"transformer_out", "Float32", {1, 1, 1024}}, {"eos_logit", "Float32", {1, 1, 1}}},
            "transformer_out, eos_logit"};
}

// The sum of every conditioning value is broadcast onto every cache element of every layer. For
// example, one row of 1024 values of 0.01 grows each element by 10.24. Positions advance by
// valid_len in the batched 256-row form, otherwise by 1.
void PocketToneModels::writeConditioner(const std::filesystem::path& bundle, int64_t layers, bool batched) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    const int64_t rows = batched ? 256 : 1;
    const std::string conditioningType = "tensor<fp32, [1, " + std::to_string(rows) + ", 1024]>";
    std::string parameters = conditioningType + " conditioning";
    std::vector<MlFeature> inputs = {{"conditioning", "Float32", {1, rows, 1024}}};
    std::vector<MlFeature> outputs;
    std::string s;
    statement(s, "tensor<fp32, [1, 1, 1]>", "total",
              "reduce_sum(axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true), x = conditioning)");
    statement(s, "tensor<fp32, [1]>", "growth", "reshape(shape = tensor<int32, [1]>([1]), x = total)");
    if (batched) {
        parameters += ", tensor<fp32, [1]> valid_len";
        inputs.push_back({"valid_len", "Float32", {1}});
    }
    std::string results;
    appendLayers(parameters, s, results, inputs, outputs, layers, "growth", batched ? "valid_len" : "fp32(1)");
    writer.write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

// transformer_out is the 32-value sequence tiled 32 times (1024 values), and eos_logit is the sum
// of sequence plus the sum of bos_emb. Each cache element and each position grows by 1 per call.
void PocketToneModels::writeFlowStep(const std::filesystem::path& bundle, int64_t layers) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string parameters = "tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> bos_emb";
    std::vector<MlFeature> inputs = {{"sequence", "Float32", {1, 1, 32}}, {"bos_emb", "Float32", {1, 32}}};
    std::vector<MlFeature> outputs = {{"transformer_out", "Float32", {1, 1, 1024}},
                                      {"eos_logit", "Float32", {1, 1, 1}}};
    std::string s;
    statement(s, "tensor<fp32, [1, 1, 1024]>", "transformer_out",
              "tile(reps = tensor<int32, [3]>([1, 1, 32]), x = sequence)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "sequence_sum",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = sequence)");
    statement(s, "tensor<fp32, [1, 1]>", "bos_sum",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = bos_emb)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "eos_logit", "add(x = sequence_sum, y = bos_sum)");
    std::string results = ", transformer_out, eos_logit";
    appendLayers(parameters, s, results, inputs, outputs, layers, "fp32(1)", "fp32(1)");
    writer.write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

// Two functions share fp16 states k_cache<i>/v_cache<i> per layer. Prefill adds valid_len to every
// state element and returns position + valid_len. Generate adds 1 to every element, returns
// sequence + latent_in as the latent, and returns position as is_eos.
void PocketToneModels::writeStateful(const std::filesystem::path& bundle, int64_t layers) {
    const std::string stateType = "tensor<fp16, [1, 512, 16, 64]>";
    std::string states;
    for (int64_t i = 0; i < layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    // For each state: read_state, add `growth`, then write_state under a unique op name.
    auto grow = [&](std::string& s, const std::string& growth) {
        for (int64_t i = 0; i < layers; ++i) {
            for (const std::string kind : {"k_cache", "v_cache"}) {
                const std::string name = kind + std::to_string(i);
                statement(s, stateType, name + "_old", "read_state(input = " + name + ")");
                statement(s, stateType, name + "_new", "add(x = " + name + "_old, y = " + growth + ")");
                s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name +
                     "_write\")];\n";
            }
        }
    };
    std::string prefill;
    // States are fp16, so valid_len is cast before being added to them.
    statement(prefill, "tensor<fp16, [1]>", "growth", "cast(dtype = string(\"fp16\"), x = valid_len)");
    grow(prefill, "growth");
    statement(prefill, "tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    std::string generate;
    grow(generate, "fp16(1)");
    statement(generate, "tensor<fp32, [1, 32]>", "flat_sequence",
              "reshape(shape = tensor<int32, [2]>([1, 32]), x = sequence)");
    statement(generate, "tensor<fp32, [1, 32]>", "latent_final", "add(x = flat_sequence, y = latent_in)");
    statement(generate, "tensor<fp32, [1]>", "is_eos", "identity(x = position)");
    // Both functions are spliced into one program; the state parameters are appended to each
    // signature in the same order.
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len, "
        "tensor<fp32, [1]> position" + states + ") {\n" + prefill + "    } -> (new_position);\n"
        "    func generate<ios18>(tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> latent_in, "
        "tensor<fp32, [1]> position" + states + ") {\n" + generate + "    } -> (latent_final, is_eos);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

// ---------------------------------------------------------------------------------------------
// The designed model set.

void PocketToneSet::appendRowCounts(std::string& s) {
    // Column 1 of a key row is a marker: 1 for text-table rows and 2 for voice or encoder rows.
    // Other markers, such as the 3 of bos_before_voice or the 4 of a step row, count as neither.
    statement(s, "tensor<bool, [512, 1]>", "is_text_b", "equal(x = markers, y = fp32(1))");
    statement(s, fp32({512, 1}), "is_text", castTo("fp32", "is_text_b"));
    statement(s, "tensor<bool, [512, 1]>", "is_voice_b", "equal(x = markers, y = fp32(2))");
    statement(s, fp32({512, 1}), "is_voice", castTo("fp32", "is_voice_b"));
    statement(s, fp32({1, 1}), "text_count", sumAll("is_text"));
    statement(s, fp32({1, 1}), "voice_count", sumAll("is_voice"));
}

void PocketToneSet::appendSpokenPitch(std::string& s) {
    // Slots are 0..511, so the largest slot + 1 among text rows is one past the last text row, and
    // 0 when there is no text.
    statement(s, fp32({512, 1}), "slot_ends", "add(x = slots, y = fp32(1))");
    statement(s, fp32({512, 1}), "text_ends", "mul(x = is_text, y = slot_ends)");
    statement(s, fp32({1, 1}), "text_end",
              "reduce_max(axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(true), x = text_ends)");
    // spoken is the number of frames generated since the text ended; each text token is voiced for
    // 3 frames.
    statement(s, fp32({1, 1}), "spoken", "sub(x = pos, y = text_end)");
    statement(s, fp32({1, 1}), "frames", "mul(x = text_count, y = fp32(3))");
    statement(s, "tensor<bool, [1, 1]>", "speaking_b", "less(x = spoken, y = frames)");
    statement(s, fp32({1, 1}), "speaking", castTo("fp32", "speaking_b"));
    // eos is -10 while speaking and +10 once spoken reaches 3 × text_count.
    statement(s, fp32({1, 1}), "eos_scaled", "mul(x = speaking, y = fp32(-20))");
    statement(s, fp32({1, 1}), "eos", "add(x = eos_scaled, y = fp32(10))");
    statement(s, fp32({1, 1}), "token_frac", "real_div(x = spoken, y = fp32(3))");
    statement(s, fp32({1, 1}), "token_index", "floor(x = token_frac)");
    // This assumes the text rows are contiguous and end at text_end. Example: text at slots 10..12
    // and pos 16 gives text_end 13, spoken 3, token_index 1, token_slot 11.
    statement(s, fp32({1, 1}), "text_start", "sub(x = text_end, y = text_count)");
    statement(s, fp32({1, 1}), "token_slot", "add(x = text_start, y = token_index)");
    statement(s, "tensor<bool, [512, 1]>", "token_hit_b", "equal(x = slots, y = token_slot)");
    statement(s, fp32({512, 1}), "token_hit", castTo("fp32", "token_hit_b"));
    statement(s, fp32({512, 1}), "token_values", "mul(x = token_hit, y = values)");
    statement(s, fp32({1, 1}), "tone", sumAll("token_values"));
    statement(s, fp32({512, 1}), "voice_values", "mul(x = is_voice, y = values)");
    statement(s, fp32({1, 1}), "shift_sum", sumAll("voice_values"));
    // The divisor is clipped to at least 1, so with no voice rows the shift is 0 rather than 0/0;
    // otherwise it is the mean voice value.
    statement(s, fp32({1, 1}), "voice_divisor", "clip(alpha = fp32(1), beta = fp32(100000), x = voice_count)");
    statement(s, fp32({1, 1}), "shift", "real_div(x = shift_sum, y = voice_divisor)");
    // Example: token id 7 is 375 Hz and the "marius" shift is 50, so while speaking out0 is 425;
    // after the text it is 0.
    statement(s, fp32({1, 1}), "pitch", "add(x = tone, y = shift)");
    statement(s, fp32({1, 1}), "out0", "mul(x = pitch, y = speaking)");
}

namespace {

/// One-hot float32 row [1, width] with a 1 at `lane`.
void laneRow(std::string& s, const std::string& name, const std::string& lanesName, int64_t width, int64_t lane) {
    // Compares each element of `lanesName` with `lane`, then casts the result to 0/1 and reshapes
    // it to a row.
    statement(s, "tensor<bool, [" + std::to_string(width) + "]>", name + "_b",
              "equal(x = " + lanesName + ", y = fp32(" + std::to_string(lane) + "))");
    statement(s, fp32({width}), name + "_f", castTo("fp32", name + "_b"));
    statement(s, fp32({1, width}), name, reshapeTo({1, width}, name + "_f"));
}

/// From the key slab `keys` [512, 1024] and the position `pos` [1, 1]: "out0" [1, 1] (tone + shift
/// while speaking, else 0), "eos" [1, 1] (+10 / -10) and "step_delta" [512, 1024] (the step row).
void stepLogic(std::string& s, const std::string& keys) {
    // Column 0 holds the value (tone frequency or voice shift) and column 1 the marker.
    statement(s, fp32({512, 1}), "values", sliceOf({0, 0}, {512, 1}, keys));
    statement(s, fp32({512, 1}), "markers", sliceOf({0, 1}, {512, 2}, keys));
    PocketToneSet::appendRowCounts(s);
    lanes(s, "slots_flat", 512);
    statement(s, fp32({512, 1}), "slots", reshapeTo({512, 1}, "slots_flat"));
    PocketToneSet::appendSpokenPitch(s);
    // The step row (0, 4) at the position.
    statement(s, "tensor<bool, [512, 1]>", "step_hit_b", "equal(x = slots, y = pos)");
    statement(s, fp32({512, 1}), "step_hit", castTo("fp32", "step_hit_b"));
    lanes(s, "width_lanes", 1024);
    laneRow(s, "marker_lane", "width_lanes", 1024, 1);
    statement(s, fp32({1, 1024}), "step_row", "mul(x = marker_lane, y = fp32(4))");
    statement(s, fp32({512, 1024}), "step_delta", "mul(x = step_hit, y = step_row)");
}

/// "write_delta" [512, 1024]: the `rows` valid conditioning rows of `conditioning` placed at `pos`.
void conditionerLogic(std::string& s, int64_t rows, const std::string& validLen) {
    // Conditioning row r lands on slot pos + r when r < valid. Example: pos 5 and valid 3 put rows
    // 0-2 on slots 5-7; rows whose target passes slot 511 match no slot and are dropped.
    statement(s, fp32({rows, 1024}), "rows", reshapeTo({rows, 1024}, "conditioning"));
    lanes(s, "row_lanes", rows);
    statement(s, fp32({1, rows}), "row_index", reshapeTo({1, rows}, "row_lanes"));
    statement(s, fp32({1, 1}), "valid", reshapeTo({1, 1}, validLen));
    statement(s, "tensor<bool, [1, " + std::to_string(rows) + "]>", "row_valid_b", "less(x = row_index, y = valid)");
    statement(s, fp32({1, rows}), "row_valid", castTo("fp32", "row_valid_b"));
    statement(s, fp32({1, rows}), "row_target", "add(x = row_index, y = pos)");
    lanes(s, "slots_flat", 512);
    statement(s, fp32({512, 1}), "slots", reshapeTo({512, 1}, "slots_flat"));
    statement(s, "tensor<bool, [512, " + std::to_string(rows) + "]>", "placement_b", "equal(x = slots, y = row_target)");
    statement(s, fp32({512, rows}), "placement_hot", castTo("fp32", "placement_b"));
    statement(s, fp32({512, rows}), "placement", "mul(x = placement_hot, y = row_valid)");
    // Each placement row has at most one 1, so the matmul copies a single conditioning row into
    // each hit slot and leaves the other slots at zero.
    statement(s, fp32({512, 1024}), "write_delta",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = placement, y = rows)");
}

/// Adds `delta` [512, 1024] to every layer's keys; appends inputs, outputs, parameters and results.
/// Unified caches: "cache<i>" in, "new_cache_<2i+1>_x" out; split: "k_cache<i>"/"v_cache<i>" in,
/// "new_k_cache<i>"/"new_v_cache<i>" out. Positions "position<i>" advance by `step`, to "var_<10+i>"
/// (unified) or "new_position<i>" (split).
void writeLayers(std::string& s, std::string& parameters, std::string& results, std::vector<MlFeature>& inputs,
                 std::vector<MlFeature>& outputs, int64_t layers, bool split, const std::string& delta,
                 const std::string& step) {
    // The reshape [512, 1024] -> [1, 512, 16, 64] works because 16 × 64 = 1024.
    const std::vector<int64_t> unified = {2, 1, 512, 16, 64};
    const std::vector<int64_t> half = {1, 512, 16, 64};
    if (split) {
        statement(s, fp32(half), "delta_keys", reshapeTo(half, delta));
    } else {
        // In the unified layout the delta goes only into the key half; the value half gets an
        // equal-shaped zero block, concatenated after it on axis 0.
        statement(s, fp32({1, 1, 512, 16, 64}), "delta_keys", reshapeTo({1, 1, 512, 16, 64}, delta));
        statement(s, fp32({1, 1, 512, 16, 64}), "delta_values", "mul(x = delta_keys, y = fp32(0))");
        statement(s, fp32(unified), "delta_full",
                  "concat(axis = int32(0), interleave = bool(false), values = (delta_keys, delta_values))");
    }
    for (int64_t i = 0; i < layers; ++i) {
        const std::string l = std::to_string(i);
        if (split) {
            parameters += ", " + fp32(half) + " k_cache" + l + ", " + fp32(half) + " v_cache" + l;
            statement(s, fp32(half), "new_k_cache" + l, "add(x = k_cache" + l + ", y = delta_keys)");
            statement(s, fp32(half), "new_v_cache" + l, "add(x = v_cache" + l + ", y = fp32(0))");
            results += ", new_k_cache" + l + ", new_v_cache" + l;
            inputs.push_back({"k_cache" + l, "Float32", half});
            inputs.push_back({"v_cache" + l, "Float32", half});
            outputs.push_back({"new_k_cache" + l, "Float32", half});
            outputs.push_back({"new_v_cache" + l, "Float32", half});
        } else {
            const std::string out = "new_cache_" + std::to_string(2 * i + 1) + "_x";
            parameters += ", " + fp32(unified) + " cache" + l;
            statement(s, fp32(unified), out, "add(x = cache" + l + ", y = delta_full)");
            results += ", " + out;
            inputs.push_back({"cache" + l, "Float32", unified});
            outputs.push_back({out, "Float32", unified});
        }
        // Positions are named var_<10+i> in the unified layout and new_position<i> in the split
        // one. Every layer advances by the same `step`.
        const std::string positionOut = split ? "new_position" + l : "var_" + std::to_string(10 + i);
        parameters += ", " + fp32({1}) + " position" + l;
        statement(s, fp32({1}), positionOut, "add(x = position" + l + ", y = " + step + ")");
        results += ", " + positionOut;
        inputs.push_back({"position" + l, "Float32", {1}});
        outputs.push_back({positionOut, "Float32", {1}});
    }
}

/// The key slab [512, 1024] of layer 0 ("keys") and its position ("pos" [1, 1]).
void layerZero(std::string& s, bool split) {
    // Only layer 0's keys and position drive the logic; the other layers receive the same delta
    // and step.
    if (split) {
        statement(s, fp32({512, 1024}), "keys", reshapeTo({512, 1024}, "k_cache0"));
    } else {
        // Index 0 on axis 0 is the key half of the unified cache.
        statement(s, fp32({1, 1, 512, 16, 64}), "key_half", sliceOf({0, 0, 0, 0, 0}, {1, 1, 512, 16, 64}, "cache0"));
        statement(s, fp32({512, 1024}), "keys", reshapeTo({512, 1024}, "key_half"));
    }
    statement(s, fp32({1, 1}), "pos", reshapeTo({1, 1}, "position0"));
}

void writeFloats(const std::filesystem::path& file, const std::vector<float>& values) {
    std::filesystem::create_directories(file.parent_path());
    // Writes raw float32 bytes in host order with no header, creating the folder first.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

void writeText(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

const std::vector<std::string>& PocketToneSet::pieces() {
    // Built once. A piece's id is its index: "<unk>" is 0, "▁" is 1, punctuation 2-5, the 20
    // lowercase words 6-25 and the 5 capitalised ones 26-30.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result = {"<unk>", "\u2581", ".", ",", "!", "?"};
        for (const char* word : {"hello", "world", "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                 "good", "morning", "this", "is", "a", "test", "we", "speak", "slowly", "today"}) {
            result.push_back("\u2581" + std::string(word));
        }
        // Sentence starts are capitalised.
        for (const char* word : {"Hello", "The", "Good", "This", "We"}) result.push_back("\u2581" + std::string(word));
        return result;
    }();
    return list;
}

// Example: id 7 gives 375 Hz and id 30 gives 950 Hz. Every value is a multiple of 25, which lands
// on exact 12.5 Hz DFT bins in framePitches.
float PocketToneSet::toneFrequency(int64_t tokenId) { return 200.0F + 25.0F * static_cast<float>(tokenId); }

// Every voice other than "marius" has no pitch shift.
float PocketToneSet::voiceShift(const std::string& voice) { return voice == "marius" ? 50.0F : 0.0F; }

std::string PocketToneSet::tokenizerModel() { return sentencePieceModel(pieces()); }

// SentencePiece model proto: each piece is a repeated field 1 record with piece (1), score (2) and
// type (3). Id 0 has type 2 (unknown), the others type 1 (normal).
std::string PocketToneSet::sentencePieceModel(const std::vector<std::string>& list) {
    ProtoWriter model;
    for (std::size_t id = 0; id < list.size(); ++id) {
        ProtoWriter record;
        record.bytes(1, list[id]);
        // Pieces longer than 3 bytes score -1 and shorter ones -5, so segmentation prefers whole
        // "▁word" pieces. "▁" alone is 3 UTF-8 bytes and counts as short.
        const bool word = list[id].size() > 3;
        record.floatValue(2, id == 0 ? 0.0F : (word ? -1.0F : -5.0F));
        record.varint(3, id == 0 ? 2 : 1);
        model.message(1, record);
    }
    return model.data();
}

std::string PocketToneSet::voiceFile(const std::string& voice, int64_t layers) {
    // Shape [2, 1, voiceRows, 16, 64] flattened: index p × 1024 for p < voiceRows lies in the key
    // half, so each voice row reads (shift, 2) and the value half stays zero.
    std::vector<float> cache(static_cast<std::size_t>(2 * voiceRows * 1024), 0.0F);
    for (int64_t p = 0; p < voiceRows; ++p) {
        cache[static_cast<std::size_t>(p * 1024)] = voiceShift(voice);
        cache[static_cast<std::size_t>(p * 1024 + 1)] = 2.0F;
    }
    std::vector<SafetensorsEntry> entries;
    for (int64_t i = 0; i < layers; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        entries.push_back({prefix + "cache", "F32", {2, 1, voiceRows, 16, 64}, float32Bytes(cache)});
        // The offset equals voiceRows, so the cache counts as filled up to that many rows.
        entries.push_back({prefix + "offset", "I64", {1}, int64Bytes(voiceRows)});
    }
    return safetensorsFile(entries);
}

// Layer 0's keys give the position. The conditioning rows are written from there into every
// layer's keys, and positions advance by valid_len when batched (more than one row) or by 1.
void PocketToneSet::writeConditioner(const std::filesystem::path& bundle, int64_t layers, int64_t rows, bool split) {
    writeToneBundleMarker(bundle);
    std::string s;
    std::string parameters = fp32({1, rows, 1024}) + " conditioning";
    std::vector<MlFeature> inputs = {{"conditioning", "Float32", {1, rows, 1024}}};
    std::vector<MlFeature> outputs;
    const bool batched = rows > 1;
    if (batched) {
        parameters += ", " + fp32({1}) + " valid_len";
        inputs.push_back({"valid_len", "Float32", {1}});
    }
    layerZero(s, split);
    conditionerLogic(s, rows, batched ? "valid_len" : "fp32(1)");
    std::string results;
    writeLayers(s, parameters, results, inputs, outputs, layers, split, "write_delta", batched ? "valid_len" : "fp32(1)");
    MlBundleWriter(bundle).write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

// The split variant drops bos_emb and names its end flag "is_eos". Each call writes one step row
// at pos and advances every position by 1.
void PocketToneSet::writeFlowStep(const std::filesystem::path& bundle, int64_t layers, bool split) {
    writeToneBundleMarker(bundle);
    std::string s;
    std::string parameters = fp32({1, 1, 32}) + " sequence";
    std::vector<MlFeature> inputs = {{"sequence", "Float32", {1, 1, 32}}};
    if (!split) {
        parameters += ", " + fp32({32}) + " bos_emb";
        inputs.push_back({"bos_emb", "Float32", {32}});
    }
    const std::string eosName = split ? "is_eos" : "eos_logit";
    std::vector<MlFeature> outputs = {{"transformer_out", "Float32", {1, 1, 1024}}, {eosName, "Float32", {1, 1, 1}}};
    layerZero(s, split);
    stepLogic(s, "keys");
    // transformer_out carries out0 in lane 0 and zeros in its other 1023 lanes.
    laneRow(s, "first_lane", "width_lanes", 1024, 0);
    statement(s, fp32({1, 1024}), "out_row", "mul(x = first_lane, y = out0)");
    statement(s, fp32({1, 1, 1024}), "transformer_out", reshapeTo({1, 1, 1024}, "out_row"));
    statement(s, fp32({1, 1, 1}), eosName, reshapeTo({1, 1, 1}, "eos"));
    std::string results = ", transformer_out, " + eosName;
    writeLayers(s, parameters, results, inputs, outputs, layers, split, "step_delta", "fp32(1)");
    MlBundleWriter(bundle).write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

namespace {

/// "latent" [1, 32] = (t0, 0.001 * noise[1], 0...), from `t0` [1, 1] and `noise` [1, 32].
void latentLogic(std::string& s, const std::string& t0, const std::string& noise, const std::string& name) {
    // Lane 0 carries the pitch t0, lane 1 carries noise[1] scaled by 0.001, and every other lane
    // is 0.
    lanes(s, "latent_lanes", 32);
    laneRow(s, "latent_first", "latent_lanes", 32, 0);
    laneRow(s, "latent_second", "latent_lanes", 32, 1);
    statement(s, fp32({1, 32}), "latent_pitch", "mul(x = latent_first, y = " + t0 + ")");
    statement(s, fp32({1, 32}), "noise_scaled", "mul(x = " + noise + ", y = fp32(0.001))");
    statement(s, fp32({1, 32}), "noise_kept", "mul(x = noise_scaled, y = latent_second)");
    statement(s, fp32({1, 32}), name, "add(x = latent_pitch, y = noise_kept)");
}

}  // namespace

void PocketToneSet::writeFlowDecoder(const std::filesystem::path& bundle) {
    writeToneBundleMarker(bundle);
    std::string s;
    // The pitch is lane 0 of the flow-step output.
    statement(s, fp32({1, 1}), "t0", sliceOf({0, 0}, {1, 1}, "transformer_out"));
    latentLogic(s, "t0", "latent_init", "latent_final");
    MlBundleWriter(bundle).write(
        toneProgram(fp32({1, 1024}) + " transformer_out, " + fp32({1, 32}) + " latent_init", s, "latent_final"), true);
    writeMinimalMlMetadata(bundle, {{"transformer_out", "Float32", {1, 1024}}, {"latent_init", "Float32", {1, 32}}},
                           {{"latent_final", "Float32", {1, 32}}});
}

void PocketToneSet::writeMimiDecoder(const std::filesystem::path& bundle, bool unmatchedState, bool float16Audio) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Lane 0 of the latent is the pitch in Hz.
    statement(s, fp32({1, 1}), "pitch_2d", sliceOf({0, 0}, {1, 1}, "latent"));
    statement(s, fp32({1}), "pitch", reshapeTo({1}, "pitch_2d"));
    lanes(s, "sample_index", 1920);
    // The factor is 1/24000, so sample n lies n/24000 s into an 80 ms frame of 1920 samples at 24
    // kHz.
    statement(s, fp32({1920}), "sample_time", "mul(x = sample_index, y = fp32(0.0000416666666667))");
    statement(s, fp32({1920}), "sample_cycles", "mul(x = sample_time, y = pitch)");
    // attn0_offset is the starting phase in cycles. The wave is 0.5 sin(2π(n·pitch/24000 +
    // offset)).
    statement(s, fp32({1920}), "cycles", "add(x = sample_cycles, y = attn0_offset)");
    statement(s, fp32({1920}), "angle", "mul(x = cycles, y = fp32(6.283185307179586))");
    statement(s, fp32({1920}), "wave", "sin(x = angle)");
    statement(s, fp32({1920}), "wave_half", "mul(x = wave, y = fp32(0.5))");
    if (float16Audio) {
        statement(s, fp32({1, 1, 1920}), "wave_frame", reshapeTo({1, 1, 1920}, "wave_half"));
        statement(s, fp16({1, 1, 1920}), "var_253", castTo("fp16", "wave_frame"));
    } else {
        statement(s, fp32({1, 1, 1920}), "var_253", reshapeTo({1, 1, 1920}, "wave_half"));
    }
    // Each frame spans 0.08 s, so the next offset is (offset + 0.08 × pitch) mod 1, which keeps
    // the phase continuous across frames. At 375 Hz that is 30 whole cycles, so the offset stays
    // the same.
    statement(s, fp32({1}), "frame_cycles", "mul(x = pitch, y = fp32(0.08))");
    statement(s, fp32({1}), "phase_sum", "add(x = attn0_offset, y = frame_cycles)");
    statement(s, fp32({1}), "var_260", "mod(x = phase_sum, y = fp32(1))");
    std::string parameters = fp32({1, 32}) + " latent, " + fp32({1}) + " attn0_offset";
    std::vector<MlFeature> inputs = {{"latent", "Float32", {1, 32}}, {"attn0_offset", "Float32", {1}}};
    // Only adds a conv0_prev [1, 512, 6] parameter and metadata input; no statement reads it.
    if (unmatchedState) {
        parameters += ", " + fp32({1, 512, 6}) + " conv0_prev";
        inputs.push_back({"conv0_prev", "Float32", {1, 512, 6}});
    }
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "var_253, var_260"), true);
    writeMinimalMlMetadata(bundle, inputs,
                           {{"var_253", float16Audio ? "Float16" : "Float32", {1, 1, 1920}}, {"var_260", "Float32", {1}}});
}

void PocketToneSet::writeStateful(const std::filesystem::path& bundle, int64_t layers) {
    const std::string stateType = fp16({1, 512, 16, 64});
    std::string states;
    for (int64_t i = 0; i < layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    // Reads layer 0's keys as float32 "keys" [512, 1024], then adds `delta` to every layer's keys.
    auto readKeys = [&stateType](std::string& s) {
        statement(s, stateType, "keys0_h", "read_state(input = k_cache0)");
        statement(s, fp32({1, 512, 16, 64}), "keys0", castTo("fp32", "keys0_h"));
        statement(s, fp32({512, 1024}), "keys", reshapeTo({512, 1024}, "keys0"));
    };
    // Every layer's key state is read, widened, added to, narrowed back to fp16 and written. Tone
    // values are integers up to 950, and fp16 holds these exactly.
    auto writeKeys = [&](std::string& s, const std::string& delta) {
        statement(s, fp32({1, 512, 16, 64}), "delta_keys", reshapeTo({1, 512, 16, 64}, delta));
        for (int64_t i = 0; i < layers; ++i) {
            const std::string name = "k_cache" + std::to_string(i);
            statement(s, stateType, name + "_old", "read_state(input = " + name + ")");
            statement(s, fp32({1, 512, 16, 64}), name + "_wide", castTo("fp32", name + "_old"));
            statement(s, fp32({1, 512, 16, 64}), name + "_sum", "add(x = " + name + "_wide, y = delta_keys)");
            statement(s, stateType, name + "_new", castTo("fp16", name + "_sum"));
            s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name +
                 "_write\")];\n";
        }
    };
    std::string prefill;
    readKeys(prefill);
    statement(prefill, fp32({1, 1}), "pos", reshapeTo({1, 1}, "position"));
    // Prefill places up to 256 conditioning rows at the position, then advances it by valid_len.
    conditionerLogic(prefill, 256, "valid_len");
    writeKeys(prefill, "write_delta");
    statement(prefill, fp32({1}), "new_position", "add(x = position, y = valid_len)");
    std::string generate;
    readKeys(generate);
    statement(generate, fp32({1, 1}), "pos", reshapeTo({1, 1}, "position"));
    // Generate reads the same slab, voices one frame and writes the step row. The latent comes
    // from out0 with latent_in as noise, and "eos" becomes is_eos.
    stepLogic(generate, "keys");
    latentLogic(generate, "out0", "latent_in", "latent_final");
    statement(generate, fp32({1}), "is_eos", reshapeTo({1}, "eos"));
    writeKeys(generate, "step_delta");
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(" + fp32({1, 256, 1024}) + " conditioning, " + fp32({1}) +
        " valid_len, " + fp32({1}) + " position" + states + ") {\n" + prefill + "    } -> (new_position);\n" +
        "    func generate<ios18>(" + fp32({1, 1, 32}) + " sequence, " + fp32({1, 32}) + " latent_in, " + fp32({1}) +
        " position" + states + ") {\n" + generate + "    } -> (latent_final, is_eos);\n}\n";
    writeToneBundleMarker(bundle);
    MlBundleWriter(bundle).write(program, true);
}

void PocketToneSet::writePack(const std::filesystem::path& folder, const PackOptions& options) {
    const int64_t layers = options.layers;
    // GPU bundles use unified caches and ANE bundles use split ones; the flow decoder and Mimi
    // decoder are written for every pack.
    if (options.gpu) {
        writeConditioner(folder / "cond_prefill.mlmodelc", layers, 256, false);
        writeConditioner(folder / "cond_step.mlmodelc", layers, 1, false);
        writeFlowStep(folder / "flowlm_step.mlmodelc", layers, false);
        writeFlowStep(folder / "flowlm_stepv2.mlmodelc", layers, false);
    }
    if (options.ane) {
        writeConditioner(folder / "cond_prefill_ane.mlmodelc", layers, 256, true);
        writeFlowStep(folder / "flowlm_step_ane.mlmodelc", layers, true);
    }
    if (options.stateful) writeStateful(folder / "pocket_state.mlmodelc", layers);
    writeFlowDecoder(folder / "flow_decoder_fused.mlmodelc");
    writeMimiDecoder(folder / "mimi_decoder.mlmodelc", options.unmatchedMimiState);

    const auto constants = folder / "constants_bin";
    std::vector<float> bos(32);
    // bos_emb holds 0.5, 1.5, …, 31.5.
    for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = 0.5F + static_cast<float>(i);
    writeFloats(constants / "bos_emb.bin", bos);
    const auto& list = pieces();
    // Row id holds (toneFrequency(id), 1, 0…): value in column 0 and text marker 1 in column 1,
    // the layout appendRowCounts reads.
    std::vector<float> table(list.size() * 1024, 0.0F);
    for (std::size_t id = 0; id < list.size(); ++id) {
        table[id * 1024] = toneFrequency(static_cast<int64_t>(id));
        table[id * 1024 + 1] = 1.0F;
    }
    writeFloats(constants / "text_embed_table.bin", table);
    writeText(constants / "tokenizer.model", tokenizerModel());
    if (options.bosBeforeVoice) {
        std::vector<float> row(1024, 0.0F);
        // Marker 3 keeps this row out of both the text and voice counts.
        row[1] = 3.0F;
        writeFloats(constants / "bos_before_voice.bin", row);
    }
    // 32768 zeros, which is 1024 × 32.
    if (options.speakerProjection) writeFloats(constants / "speaker_proj_weight.bin", std::vector<float>(32768, 0.0F));
    for (const auto& voice : options.voices) writeText(constants / (voice + ".safetensors"), voiceFile(voice, layers));
}

void PocketToneSet::writeRepository(const std::filesystem::path& root) {
    // English uses the default PackOptions.
    writePack(root / "v2.1" / "english", {});
    PackOptions german;
    // The German pack has 24 layers, GPU bundles only, no bos_before_voice, and the single voice
    // "alba".
    german.layers = 24;
    german.ane = false;
    german.stateful = false;
    german.bosBeforeVoice = false;
    german.voices = {"alba"};
    writePack(root / "v2.1" / "german_24l", german);
    writeText(root / "encoder_recover_pinv.bin", identityProjection());
}

const std::filesystem::path& PocketToneSet::sharedRepository() {
    // A function-local static, so the repository is written once, on the first call, and that
    // folder is shared by later callers.
    static const std::unique_ptr<TemporaryDirectory> directory = writtenTemporaryFolder(writeRepository);
    return directory->path();
}

std::vector<float> PocketToneSet::framePitches(const std::vector<float>& samples) {
    // Frames of 1920 samples; the last frame is zero-padded. At 24 kHz each DFT bin is 12.5 Hz
    // wide.
    constexpr std::size_t frame = 1920;
    const auto dft = platform::dsp::ComplexDFT::create(frame);
    std::vector<float> pitches;
    std::vector<std::complex<float>> input(frame);
    std::vector<std::complex<float>> output(frame);
    for (std::size_t start = 0; start < samples.size(); start += frame) {
        for (std::size_t i = 0; i < frame; ++i) {
            input[i] = start + i < samples.size() ? samples[start + i] : 0.0F;
        }
        dft->forward(input, output);
        std::size_t best = 0;
        float bestMagnitude = 0;
        // Searches bins 1..959, skipping DC. A strict > keeps the lowest bin on a tie, so 375 Hz
        // reads as bin 30.
        for (std::size_t k = 1; k < frame / 2; ++k) {
            const float magnitude = std::abs(output[k]);
            if (magnitude > bestMagnitude) {
                bestMagnitude = magnitude;
                best = k;
            }
        }
        // A full-frame 0.5 sine peaks at 480; anything far below is silence.
        pitches.push_back(bestMagnitude > 50.0F ? static_cast<float>(best) * 12.5F : 0.0F);
    }
    return pitches;
}

std::vector<std::string> PocketToneSet::readPieces(const std::vector<float>& samples, float shift) {
    return piecesOfPitches(framePitches(samples), pieces(), shift);
}

std::vector<std::string> PocketToneSet::readWords(const std::vector<float>& samples, float shift) {
    return wordsOfPieces(readPieces(samples, shift));
}

// Paired by index with encoderShifts: 300 Hz gives shift 0, 400 Hz gives 50, and 500 Hz gives 100.
const std::vector<float>& PocketToneSet::encoderPitches() {
    static const std::vector<float> pitches = {300.0F, 400.0F, 500.0F};
    return pitches;
}

const std::vector<float>& PocketToneSet::encoderShifts() {
    static const std::vector<float> shifts = {0.0F, 50.0F, 100.0F};
    return shifts;
}

// 1024 rows × 32 columns in row-major order, with ones on the diagonal of the top 32 × 32 block,
// copied as host-order float32 bytes.
std::string PocketToneSet::identityProjection() {
    std::vector<float> matrix(32768, 0.0F);
    for (std::size_t k = 0; k < 32; ++k) matrix[k * 32 + k] = 1.0F;
    std::string bytes(matrix.size() * 4, '\0');
    std::memcpy(bytes.data(), matrix.data(), bytes.size());
    return bytes;
}

void PocketToneSet::writeEncoder(const std::filesystem::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    const auto& pitches = encoderPitches();
    const auto k = static_cast<int64_t>(pitches.size());
    std::vector<float> cosines(static_cast<std::size_t>(1920 * k));
    std::vector<float> sines(cosines.size());
    for (int64_t n = 0; n < 1920; ++n) {
        for (int64_t j = 0; j < k; ++j) {
            // Each pitch's cosine and sine over one 1920-sample frame at 24 kHz, stored [1920, k]
            // so that frames × basis gives each pitch's projection.
            const double angle = 2.0 * M_PI * pitches[static_cast<std::size_t>(j)] * static_cast<double>(n) / 24000.0;
            cosines[static_cast<std::size_t>(n * k + j)] = static_cast<float>(std::cos(angle));
            sines[static_cast<std::size_t>(n * k + j)] = static_cast<float>(std::sin(angle));
        }
    }
    std::string s;
    const std::string basisType = fp32({1920, k});
    s += "        " + basisType + " cos_basis = const()[name = string(\"cos_basis\"), val = " +
         MlBundleWriter::blobValue(basisType, writer.addFloat32(cosines)) + "];\n";
    s += "        " + basisType + " sin_basis = const()[name = string(\"sin_basis\"), val = " +
         MlBundleWriter::blobValue(basisType, writer.addFloat32(sines)) + "];\n";
    const std::string shiftType = fp32({k, 1});
    s += "        " + shiftType + " shifts = const()[name = string(\"shifts\"), val = " +
         MlBundleWriter::blobValue(shiftType, writer.addFloat32(encoderShifts())) + "];\n";
    // 240000 samples = 125 frames × 1920, which is 10 s at 24 kHz.
    statement(s, fp32({125, 1920}), "frames", reshapeTo({125, 1920}, "audio"));
    statement(s, fp32({125, k}), "re", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = frames, y = cos_basis)");
    statement(s, fp32({125, k}), "im", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = frames, y = sin_basis)");
    statement(s, fp32({125, k}), "re2", "mul(x = re, y = re)");
    statement(s, fp32({125, k}), "im2", "mul(x = im, y = im)");
    statement(s, fp32({125, k}), "power", "add(x = re2, y = im2)");
    statement(s, fp32({125, 1}), "strongest",
              "reduce_max(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = power)");
    // Ties mark several pitches: an all-zero frame ties at power 0, so all three are chosen and
    // the shift is their sum, 150.
    statement(s, "tensor<bool, [125, " + std::to_string(k) + "]>", "chosen_b", "equal(x = power, y = strongest)");
    statement(s, fp32({125, k}), "chosen", castTo("fp32", "chosen_b"));
    statement(s, fp32({125, 1}), "shift", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = chosen, y = shifts)");
    lanes(s, "width_lanes", 1024);
    laneRow(s, "first_lane", "width_lanes", 1024, 0);
    laneRow(s, "marker_lane", "width_lanes", 1024, 1);
    statement(s, fp32({125, 1024}), "shift_rows", "mul(x = shift, y = first_lane)");
    statement(s, fp32({1, 1024}), "marker_row", "mul(x = marker_lane, y = fp32(2))");
    // Each conditioning row reads (shift, 2), the same layout as a voice row, so appendSpokenPitch
    // averages these shifts like voice shifts.
    statement(s, fp32({125, 1024}), "rows", "add(x = shift_rows, y = marker_row)");
    statement(s, fp32({1, 125, 1024}), "conditioning", reshapeTo({1, 125, 1024}, "rows"));
    writer.write(toneProgram(fp32({1, 1, 240000}) + " audio", s, "conditioning"), true);
    writeMinimalMlMetadata(bundle, {{"audio", "Float32", {1, 1, 240000}}}, {{"conditioning", "Float32", {1, 125, 1024}}});
}

// transformer_out is all `tone` and eos_logit is `eos`, both constants regardless of input; caches
// and positions still grow by 1 per call.
void PocketToneModels::writeFixedFlowStep(const std::filesystem::path& bundle, int64_t layers, float tone, float eos) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string parameters = "tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [32]> bos_emb";
    std::vector<MlFeature> inputs = {{"sequence", "Float32", {1, 1, 32}}, {"bos_emb", "Float32", {32}}};
    std::vector<MlFeature> outputs = {{"transformer_out", "Float32", {1, 1, 1024}},
                                      {"eos_logit", "Float32", {1, 1, 1}}};
    std::string s;
    const std::string outType = fp32({1, 1, 1024});
    const std::string eosType = fp32({1, 1, 1});
    s += "        " + outType + " transformer_out = const()[name = string(\"transformer_out\"), val = " +
         MlBundleWriter::blobValue(outType, writer.addFloat32(std::vector<float>(1024, tone))) + "];\n";
    s += "        " + eosType + " eos_logit = const()[name = string(\"eos_logit\"), val = " +
         MlBundleWriter::blobValue(eosType, writer.addFloat32(std::vector<float>{eos})) + "];\n";
    std::string results = ", transformer_out, eos_logit";
    appendLayers(parameters, s, results, inputs, outputs, layers, "fp32(1)", "fp32(1)");
    writer.write(toneProgram(parameters, s, results.substr(2)), true);
    writeMinimalMlMetadata(bundle, inputs, outputs);
}

void PocketToneModels::writeReshapingEncoder(const std::filesystem::path& bundle, const std::vector<int64_t>& shape) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string s;
    // The product of `shape` must equal 240000 for the reshape to be valid.
    statement(s, fp32(shape), "conditioning", reshapeTo(shape, "audio"));
    writer.write(toneProgram(fp32({1, 1, 240000}) + " audio", s, "conditioning"), true);
    writeMinimalMlMetadata(bundle, {{"audio", "Float32", {1, 1, 240000}}}, {{"conditioning", "Float32", shape}});
}

}  // namespace tessaphone::testing
