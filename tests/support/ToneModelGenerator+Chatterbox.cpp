// Designed Chatterbox multilingual model set (see ToneModelGenerator+Chatterbox.hpp).

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "platform/Float16.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

// A function-local static built once. The code at index i gets token id 35 + i, so "ar" is 35,
// "en" 39 and "tr" 52; reordering the list renumbers every language.
const std::vector<std::string>& languages() {
    static const std::vector<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                   "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

// Listed in id order, so '.' gets 29 and '-' gets 34.
constexpr const char* punctuation = ".,!?'-";

// Copies each int32 in host byte order, 4 bytes per value, for the "I32" entries of a safetensors
// file.
std::string int32Bytes(const std::vector<int32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Builds a prefill whose outputs are read straight off its input. Text rows start after condRows
// conditioning rows, and channel 1 of a row holds the token id, as tables() stores it in text_emb.
// The logits come from text position 1, the alignment points at text position 0, and the text ids
// are copied into the key cache.
void writePrefill(const fs::path& bundle, int64_t condRows) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Text position 1's id, from channel 1 of row 0.
    const std::string at = std::to_string(condRows + 1);
    // Row condRows + 1 of batch 0 is text position 1; with condRows = 2 it is row 3.
    statement(s, tensor("fp32", {1, 1, 1}), "first_id",
              "slice_by_index(begin = " + ints({0, condRows + 1, 1}) + ", end = " + ints({1, condRows + 2, 2}) +
                  ", x = inputs_embeds)");
    statement(s, tensor("fp32", {1}), "first_id_flat", "reshape(shape = " + ints({1}) + ", x = first_id)");
    // Speech token 2 × id. For example, text id 5 gives token 10 with logit 40 and every other
    // logit 0. tile then copies this row into both batch rows.
    statement(s, tensor("fp32", {1}), "first_token", "mul(x = first_id_flat, y = fp32(2))");
    oneHot(s, "first_hot", 8194, "first_token");
    statement(s, tensor("fp32", {8194}), "first_logits", "mul(x = first_hot, y = fp32(40))");
    statement(s, tensor("fp32", {1, 1, 8194}), "first_row", "reshape(shape = " + ints({1, 1, 8194}) + ", x = first_logits)");
    statement(s, tensor("fp32", {2, 1, 8194}), "logits", "tile(reps = " + ints({2, 1, 1}) + ", x = first_row)");
    // Attention one-hot at text position 0.
    oneHot(s, "align_hot", 1024, "fp32(" + std::to_string(condRows) + ")");
    statement(s, tensor("fp32", {1, 1, 1024}), "align_row", "reshape(shape = " + ints({1, 1, 1024}) + ", x = align_hot)");
    // Repeated for 3 heads × 2 batch rows to give the [3, 2, 1024] alignment shape.
    statement(s, tensor("fp32", {3, 2, 1024}), "align_attn", "tile(reps = " + ints({3, 2, 1}) + ", x = align_row)");
    // Layer 0, batch 0, head 0: channel 0 of position p holds channel 1 of input position p.
    statement(s, tensor("fp32", {1, 256, 1}), "ids",
              "slice_by_index(begin = " + ints({0, 0, 1}) + ", end = " + ints({1, 256, 2}) + ", x = inputs_embeds)");
    // Text ids up to 255 are exact in float16, so the cache holds them unchanged.
    statement(s, tensor("fp16", {1, 256, 1}), "ids16", "cast(dtype = string(\"fp16\"), x = ids)");
    statement(s, tensor("fp16", {1, 1, 1, 256, 1}), "ids5", "reshape(shape = " + ints({1, 1, 1, 256, 1}) + ", x = ids16)");
    // The pad pairs grow [1,1,1,256,1] to [1,2,16,1024,64]. The ids sit only in batch 0, head 0,
    // channel 0 at cache positions 0..255, and positions 256..1023 are zero.
    statement(s, tensor("fp16", {1, 2, 16, 1024, 64}), "layer0",
              "pad(constant_val = fp16(0), mode = string(\"constant\"), pad = " +
                  ints({0, 0, 0, 1, 0, 15, 0, 768, 0, 63}) + ", x = ids5)");
    // Layers 1..29 and all values are zero. writeDecode reads nothing but layer 0's keys.
    statement(s, tensor("fp16", {29, 2, 16, 1024, 64}), "other_layers",
              "fill(shape = " + ints({29, 2, 16, 1024, 64}) + ", value = fp16(0))");
    statement(s, tensor("fp16", {30, 2, 16, 1024, 64}), "kv_k",
              "concat(axis = int32(0), interleave = bool(false), values = (layer0, other_layers))");
    statement(s, tensor("fp16", {30, 2, 16, 1024, 64}), "kv_v",
              "fill(shape = " + ints({30, 2, 16, 1024, 64}) + ", value = fp16(0))");
    const std::string parameters = "tensor<fp32, [2, 256, 1024]> inputs_embeds, tensor<int32, [1]> input_len";
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "logits, align_attn, kv_k, kv_v"), true);
    writeMinimalMlMetadata(bundle, {{"inputs_embeds", "Float32", {2, 256, 1024}}, {"input_len", "Int32", {1}}},
                           {{"logits", "Float32", {2, 1, 8194}},
                            {"align_attn", "Float32", {3, 2, 1024}},
                            {"kv_k", "Float16", {30, 2, 16, 1024, 64}},
                            {"kv_v", "Float16", {30, 2, 16, 1024, 64}}});
}

// Builds a stateful decode step that reads the text back from layer 0's key cache. At speech step
// k it emits 2 × id(text position k + 1) + k mod 2, or the stop token 6562 when that id is 0,
// unless babble is set.
void writeDecode(const fs::path& bundle, int64_t condRows, bool babble) {
    writeToneBundleMarker(bundle);
    const std::string stateType = "tensor<fp16, [2, 16, 1024, 64]>";
    std::string states;
    // Declares all 30 layers' key and value states so the signature matches a 30-layer cache. Only
    // kv_k_0 is read, and no state is written.
    for (int64_t i = 0; i < 30; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    std::string s;
    // k is channel 0 of batch 0. In tables(), speech_pos_emb stores position k in channel 0 while
    // speech_emb is all zero.
    statement(s, tensor("fp32", {1, 1, 1}), "k3",
              "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 1}) + ", x = inputs_embeds)");
    statement(s, tensor("fp32", {1}), "k", "reshape(shape = " + ints({1}) + ", x = k3)");
    statement(s, stateType, "cache", "read_state(input = kv_k_0)");
    statement(s, tensor("fp16", {1, 1, 1024, 1}), "cache_ids",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, 1024, 1}) + ", x = cache)");
    statement(s, tensor("fp16", {1024}), "cache_flat16", "reshape(shape = " + ints({1024}) + ", x = cache_ids)");
    statement(s, tensor("fp32", {1024}), "cache_flat", "cast(dtype = string(\"fp32\"), x = cache_flat16)");
    // Cache position of text position k + 1, since condRows conditioning rows come first; for
    // condRows = 2 and k = 0 it is position 3.
    statement(s, tensor("fp32", {1}), "next_pos", "add(x = k, y = fp32(" + std::to_string(condRows + 1) + "))");
    oneHot(s, "next_hot", 1024, "next_pos");
    // Masking with a one-hot and summing picks the single cache entry at next_pos.
    statement(s, tensor("fp32", {1024}), "next_masked", "mul(x = next_hot, y = cache_flat)");
    statement(s, tensor("fp32", {1}), "next_id",
              "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = next_masked)");
    statement(s, tensor("fp32", {1}), "parity", "mod(x = k, y = fp32(2))");
    statement(s, tensor("fp32", {1}), "twice", "mul(x = next_id, y = fp32(2))");
    // For example, id 3 ('a') at k = 1 gives 2 × 3 + 1 = 7.
    statement(s, tensor("fp32", {1}), "speech", "add(x = twice, y = parity)");
    std::string target = "speech";
    if (!babble) {
        // Id 0 is "[STOP]" in the tokenizer and is also what cache positions past the text hold,
        // so the end of the text yields stop. With babble, the step keeps emitting 0 or 1 instead.
        statement(s, tensor("bool", {1}), "is_stop", "equal(x = next_id, y = fp32(0))");
        statement(s, tensor("fp32", {1}), "target", "select(a = fp32(6562), b = speech, cond = is_stop)");
        target = "target";
    }
    oneHot(s, "token_hot", 8194, target);
    statement(s, tensor("fp32", {8194}), "cond_logits", "mul(x = token_hot, y = fp32(40))");
    statement(s, tensor("fp32", {8194}), "uncond_logits", "mul(x = token_hot, y = fp32(0))");
    // Concatenating and then reshaping puts the conditional logits in batch row 0 and the all-zero
    // unconditional logits in row 1.
    statement(s, tensor("fp32", {16388}), "both", "concat(axis = int32(0), interleave = bool(false), values = (cond_logits, uncond_logits))");
    statement(s, tensor("fp32", {2, 1, 8194}), "logits", "reshape(shape = " + ints({2, 1, 8194}) + ", x = both)");
    // The alignment points at condRows + k, the row of text position k.
    statement(s, tensor("fp32", {1}), "here", "add(x = k, y = fp32(" + std::to_string(condRows) + "))");
    oneHot(s, "align_hot", 1024, "here");
    statement(s, tensor("fp32", {1, 1, 1024}), "align_row", "reshape(shape = " + ints({1, 1, 1024}) + ", x = align_hot)");
    statement(s, tensor("fp32", {3, 1, 1024}), "align_attn", "tile(reps = " + ints({3, 1, 1}) + ", x = align_row)");
    // The signature places the 60 state parameters after cur_len, and the function returns only
    // logits and align_attn.
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2, 1, 1024]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s +
                                "    } -> (logits, align_attn);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

// Builds a flow model that draws each speech token as one hot mel band. Token t covers frames 2t
// and 2t + 1 with channel floor(token / 2) set to 1, so the parity bit added in writeDecode is
// dropped and the band is the text id.
void writeFlow(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    std::string s;
    statement(s, tensor("int32", {1, 500}), "bands", "floor_div(x = tokens, y = int32(2))");
    statement(s, tensor("int32", {500, 1}), "bands_col", "reshape(shape = " + ints({500, 1}) + ", x = bands)");
    statement(s, tensor("int32", {500, 2}), "bands_twice", "tile(reps = " + ints({1, 2}) + ", x = bands_col)");
    // The reshape is row-major, so token t's pair becomes frames 2t and 2t + 1.
    statement(s, tensor("int32", {1, 1000}), "frame_bands", "reshape(shape = " + ints({1, 1000}) + ", x = bands_twice)");
    statement(s, tensor("int32", {80}), "channels", "range_1d(end = int32(80), start = int32(0), step = int32(1))");
    statement(s, tensor("int32", {80, 1}), "channel_col", "reshape(shape = " + ints({80, 1}) + ", x = channels)");
    // Broadcasting [80, 1] against [1, 1000] marks the matching channel in each frame. A token of
    // 160 or more, such as 6562, has no channel and gives a silent frame.
    statement(s, tensor("bool", {80, 1000}), "hit", "equal(x = channel_col, y = frame_bands)");
    statement(s, tensor("fp32", {80, 1000}), "mel_flat", "cast(dtype = string(\"fp32\"), x = hit)");
    statement(s, tensor("fp32", {1, 80, 1000}), "mel", "reshape(shape = " + ints({1, 80, 1000}) + ", x = mel_flat)");
    const std::string parameters =
        "tensor<int32, [1, 500]> tokens, tensor<int32, [1]> token_len, tensor<int32, [1]> prompt_len, "
        "tensor<fp32, [1, 1000, 80]> prompt_feat, tensor<fp32, [1, 192]> embedding, tensor<fp32, [1, 80, 1000]> z";
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "mel"), true);
    writeMinimalMlMetadata(bundle,
                           {{"tokens", "Int32", {1, 500}}, {"token_len", "Int32", {1}}, {"prompt_len", "Int32", {1}},
                            {"prompt_feat", "Float32", {1, 1000, 80}}, {"embedding", "Float32", {1, 192}},
                            {"z", "Float32", {1, 80, 1000}}},
                           {{"mel", "Float32", {1, 80, 1000}}});
}

// Builds a vocoder that renders each mel frame as 480 samples. Each hot channel c adds a
// 0.5-amplitude sine with chatterboxToneBin(c) cycles per frame, so 1000 frames give 480000
// samples and an all-zero frame is silence.
void writeVocoder(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::vector<float> tones(80 * 480);
    for (int64_t c = 0; c < 80; ++c) {
        for (int64_t j = 0; j < 480; ++j) {
            // Row c, sample j is 0.5 × sin(2π × bin × j / 480). An integer bin therefore completes
            // whole cycles within the frame.
            tones[static_cast<size_t>(c * 480 + j)] =
                0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(chatterboxToneBin(c) * j) / 480.0));
        }
    }
    const uint64_t offset = writer.addFloat32(tones);
    std::string s;
    // Declares the table as a blob constant at the offset that addFloat32 returned.
    s += "        " + tensor("fp32", {80, 480}) + " tones = const()[name = string(\"tones\"), val = " +
         MlBundleWriter::blobValue(tensor("fp32", {80, 480}), offset) + "];\n";
    statement(s, tensor("fp32", {80, 1000}), "mel_flat", "reshape(shape = " + ints({80, 1000}) + ", x = mel)");
    // transpose_x turns mel [80, 1000] into [1000, 80], so each output row is one frame's channel
    // weights times the tone table.
    statement(s, tensor("fp32", {1000, 480}), "frames",
              "matmul(transpose_x = bool(true), transpose_y = bool(false), x = mel_flat, y = tones)");
    // Row-major, so the frames are concatenated in time order.
    statement(s, tensor("fp32", {1, 480000}), "audio", "reshape(shape = " + ints({1, 480000}) + ", x = frames)");
    const std::string parameters =
        "tensor<fp32, [1, 80, 1000]> mel, tensor<fp32, [1, 9, 1]> phase_vec, tensor<fp32, [1, 9, 480000]> noise";
    writer.write(toneProgram(parameters, s, "audio"), true);
    writeMinimalMlMetadata(bundle,
                           {{"mel", "Float32", {1, 80, 1000}}, {"phase_vec", "Float32", {1, 9, 1}},
                            {"noise", "Float32", {1, 9, 480000}}},
                           {{"audio", "Float32", {1, 480000}}});
}

// Builds embedding tables that carry ids and positions as plain numbers. Row id of text_emb holds
// id in channel 1, row j of text_pos_emb and of speech_pos_emb holds j in channel 0, and
// speech_emb is zero. Float16 stores integers up to 2048 exactly, which covers tokenizer ids and
// speech positions.
std::string tables() {
    std::vector<float> textEmb(2454 * 1024, 0.0f);
    for (int64_t id = 0; id < 2454; ++id) textEmb[static_cast<size_t>(id * 1024 + 1)] = static_cast<float>(id);
    std::vector<float> textPos(256 * 1024, 0.0f);
    for (int64_t j = 0; j < 256; ++j) textPos[static_cast<size_t>(j * 1024)] = static_cast<float>(j);
    std::vector<float> speechPos(1024 * 1024, 0.0f);
    for (int64_t k = 0; k < 1024; ++k) speechPos[static_cast<size_t>(k * 1024)] = static_cast<float>(k);
    const std::vector<float> speechEmb(8194 * 1024, 0.0f);
    return safetensorsFile({{"text_emb", "F16", {2454, 1024}, float16Bytes(textEmb)},
                            {"speech_emb", "F16", {8194, 1024}, float16Bytes(speechEmb)},
                            {"text_pos_emb", "F32", {256, 1024}, float32Bytes(textPos)},
                            {"speech_pos_emb", "F16", {1024, 1024}, float16Bytes(speechPos)}});
}

}  // namespace

int64_t chatterboxToneTextId(char character) {
    // Letters 'a'..'z' map to 3..28 and space maps to 2. Uppercase letters, digits and anything
    // else not handled here throw.
    if (character >= 'a' && character <= 'z') return 3 + (character - 'a');
    if (character == ' ') return 2;
    const char* found = std::strchr(punctuation, character);
    // strchr also matches the terminator when given '\0', returning the end of the string, so '\0'
    // is rejected explicitly.
    if (found == nullptr || character == '\0') throw std::invalid_argument("no tone id for this character");
    return 29 + (found - punctuation);
}

// Linear search over the list; an unknown code throws. For example, "en" at index 4 gives 39.
int64_t chatterboxToneLanguageId(const std::string& code) {
    for (size_t i = 0; i < languages().size(); ++i) {
        if (languages()[i] == code) return 35 + static_cast<int64_t>(i);
    }
    throw std::invalid_argument("no tone id for language " + code);
}

// Produces a tokenizer JSON. model.vocab holds every character's id, the specials ([STOP] 0, [UNK]
// 1, [SPACE] 2, the languages, [START] 255) are also listed in added_tokens, and a BPE model with
// no merges leaves text split into single characters.
std::string chatterboxToneTokenizerJson() {
    nlohmann::ordered_json vocab;
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    auto add = [&](const std::string& content, int64_t id, bool isAdded) {
        vocab[content] = id;
        if (isAdded) added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("[STOP]", 0, true);
    add("[UNK]", 1, true);
    add("[SPACE]", 2, true);
    // Letters and punctuation take their ids from chatterboxToneTextId, so the JSON cannot drift
    // from that function.
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c), chatterboxToneTextId(c), false);
    for (const char* p = punctuation; *p != '\0'; ++p) add(std::string(1, *p), chatterboxToneTextId(*p), false);
    for (const auto& code : languages()) add("[" + code + "]", chatterboxToneLanguageId(code), true);
    add("[START]", 255, true);
    nlohmann::ordered_json json;
    json["version"] = "1.0";
    json["added_tokens"] = added;
    json["model"] = {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::ordered_json::array()}};
    return json.dump();
}

// Builds the default voice. It has promptTokens prompt tokens (7i) mod 6561 (0, 7, 14, …, all
// below 6561), 2 × promptTokens feature rows of 80 values in 0..3 in steps of 0.25, a 192-value
// embedding i / 192, and zero conditioning rows.
std::string chatterboxToneVoice(const ChatterboxToneModelOptions& options) {
    const int64_t prompt = options.promptTokens;
    std::vector<int32_t> tokens(static_cast<size_t>(prompt));
    for (int64_t i = 0; i < prompt; ++i) tokens[static_cast<size_t>(i)] = static_cast<int32_t>((7 * i) % 6561);
    // The override needs at least one prompt token to replace; its value is stored as given.
    if (options.firstPromptToken && prompt > 0) tokens[0] = *options.firstPromptToken;
    std::vector<float> feat(static_cast<size_t>(2 * prompt * 80));
    for (size_t i = 0; i < feat.size(); ++i) feat[i] = static_cast<float>(i % 13) * 0.25f;
    std::vector<float> embedding(192);
    for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 192.0f;
    // conditioningRows × 1024 zeros. The same conditioningRows reaches writePrefill and
    // writeDecode through writeChatterboxToneModelSet.
    const std::vector<float> cond(static_cast<size_t>(options.conditioningRows * 1024), 0.0f);
    return safetensorsFile({{"t3_cond_emb", "F32", {1, options.conditioningRows, 1024}, float32Bytes(cond)},
                            {"prompt_feat", "F16", {1, 2 * prompt, 80}, float16Bytes(feat)},
                            {"prompt_token", "I32", {1, prompt}, int32Bytes(tokens)},
                            {"embedding", "F32", {1, 192}, float32Bytes(embedding)}});
}

// Writes the four model bundles, the two tables files and the tokenizer. Prefill and decode get
// the same conditioningRows, so decode finds the text ids at the cache positions where prefill
// stored them.
void writeChatterboxToneModelSet(const fs::path& folder, const ChatterboxToneModelOptions& options) {
    writePrefill(folder / "T3-Prefill-T256-M1024-fp16.mlmodelc", options.conditioningRows);
    writeDecode(folder / "T3-Decode-M1024-fp16-stateful.mlmodelc", options.conditioningRows, options.babble);
    writeFlow(folder / "Flow-N500-fp16.mlmodelc");
    writeVocoder(folder / "HiFT-T1000-fp16.mlmodelc");
    writeFile(folder / "tables" / "tables.safetensors", tables());
    writeFile(folder / "tables" / "voice-default.safetensors", chatterboxToneVoice(options));
    writeFile(folder / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json", chatterboxToneTokenizerJson());
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

namespace {


/// One pre-norm-free transformer block over x [batch, positions, width] with `heads` heads of 64
/// (full attention) and a relu feed-forward block of `ffn`; returns the output's name. The key
/// projection's name is "<prefix>k".
std::string standInBlock(std::string& s, UniformWeights& random, const std::string& prefix, const std::string& x,
                         int64_t batch, int64_t positions, int64_t width, int64_t ffn) {
    // Width must be a multiple of 64: 1024 gives 16 heads, 512 gives 8 and 256 gives 4.
    const int64_t heads = width / 64;
    const std::string& l = prefix;
    const std::vector<int64_t> flat = {batch, positions, width};
    // Three width × width projections named "<prefix>q", "<prefix>k" and "<prefix>v", with weights
    // "<prefix>wq", "<prefix>wk" and "<prefix>wv" drawn by the weight generator.
    for (const char* p : {"q", "k", "v"}) random.project(s, flat, l + p, x, l + "w" + p, width, width);
    // The per-head tensors come out as "<prefix>qh", "<prefix>kh" and "<prefix>vh".
    // writeChatterboxStandInPrefill reads kh and vh by these names, so renaming them breaks the
    // cache outputs.
    for (const char* p : {"q", "v"}) {
        statement(s, tensor("fp32", {batch, positions, heads, 64}), l + p + "4",
                  "reshape(shape = " + ints({batch, positions, heads, 64}) + ", x = " + l + p + ")");
        statement(s, tensor("fp32", {batch, heads, positions, 64}), l + p + "h",
                  "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + p + "4)");
    }
    statement(s, tensor("fp32", {batch, positions, heads, 64}), l + "k4",
              "reshape(shape = " + ints({batch, positions, heads, 64}) + ", x = " + l + "k)");
    statement(s, tensor("fp32", {batch, heads, positions, 64}), l + "kh",
              "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "k4)");
    // The [batch, heads, positions, positions] result implies the keys are transposed. The scale
    // 0.125 is 1/√64 for 64-channel heads.
    appendMatmul(s, {batch, heads, positions, positions}, l + "scores", l + "qh", l + "kh", true);
    statement(s, tensor("fp32", {batch, heads, positions, positions}), l + "scaled",
              "mul(x = " + l + "scores, y = fp32(0.125))");
    // No mask is applied, so every position attends to every position.
    // writeChatterboxStandInPrefill reads layer 0's "l0_probs" for its alignment.
    statement(s, tensor("fp32", {batch, heads, positions, positions}), l + "probs",
              "softmax(axis = int32(-1), x = " + l + "scaled)");
    appendMatmul(s, {batch, heads, positions, 64}, l + "att", l + "probs", l + "vh");
    statement(s, tensor("fp32", {batch, positions, heads, 64}), l + "att_t",
              "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "att)");
    statement(s, tensor("fp32", flat), l + "att_flat", "reshape(shape = " + ints(flat) + ", x = " + l + "att_t)");
    random.project(s, flat, l + "o", l + "att_flat", l + "wo", width, width);
    // Residual around attention, with no normalization anywhere in the block.
    statement(s, tensor("fp32", flat), l + "r1", "add(x = " + x + ", y = " + l + "o)");
    random.project(s, {batch, positions, ffn}, l + "up", l + "r1", l + "wup", width, ffn);
    statement(s, tensor("fp32", {batch, positions, ffn}), l + "act", "relu(x = " + l + "up)");
    random.project(s, flat, l + "down", l + "act", l + "wdown", ffn, width);
    // Second residual around the relu feed-forward block. The output keeps x's shape, so blocks
    // chain.
    statement(s, tensor("fp32", flat), l + "out", "add(x = " + l + "r1, y = " + l + "down)");
    return l + "out";
}

}  // namespace

// Builds a 30-layer random-weight decode step. Each layer writes its new key and value into its
// state at cur_len and then attends over all 1024 cache positions. A final projection gives logits
// that a stop schedule biases, and float16Weights sets the weight generator's float16 flag.
void writeChatterboxStandInDecode(const fs::path& bundle, int64_t ffnWidth, int64_t stopAtCurLen,
                                  int64_t lastTextPosition, bool float16Weights) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    UniformWeights random{writer};
    random.float16 = float16Weights;
    const std::string stateType = "tensor<fp16, [2, 16, 1024, 64]>";
    std::string states;
    std::string s;
    std::string x = "inputs_embeds";
    statement(s, tensor("int32", {2}), "write_lead", "fill(shape = " + ints({2}) + ", value = int32(0))");
    statement(s, tensor("int32", {1}), "write_tail", "fill(shape = " + ints({1}) + ", value = int32(0))");
    // write_begin is [0, 0, cur_len, 0] and write_end is begin + [2, 16, 1, 64]. Each update
    // therefore covers both batch rows, all 16 heads and 64 channels at the single position
    // cur_len; cur_len 7 writes [0,0,7,0]..[2,16,8,64].
    statement(s, tensor("int32", {4}), "write_begin",
              "concat(axis = int32(0), interleave = bool(false), values = (write_lead, cur_len, write_tail))");
    statement(s, tensor("int32", {4}), "write_end", "add(x = write_begin, y = " + ints({2, 16, 1, 64}) + ")");
    for (int64_t i = 0; i < 30; ++i) {
        const std::string l = "l" + std::to_string(i) + "_";
        states += ", state<" + stateType + "> kv_k_" + std::to_string(i) + ", state<" + stateType + "> kv_v_" +
                  std::to_string(i);
        for (const char* p : {"q", "k", "v"})
            random.project(s, {2, 1, 1024}, l + p, x, l + "w" + p, 1024, 1024);
        statement(s, tensor("fp32", {2, 1, 16, 64}), l + "q4", "reshape(shape = " + ints({2, 1, 16, 64}) + ", x = " + l + "q)");
        statement(s, tensor("fp32", {2, 16, 1, 64}), l + "qh", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "q4)");
        // The new key and value are written into the caches at cur_len before attending.
        for (const char* p : {"k", "v"}) {
            const std::string n = l + p;
            statement(s, tensor("fp32", {2, 1, 16, 64}), n + "4", "reshape(shape = " + ints({2, 1, 16, 64}) + ", x = " + n + ")");
            statement(s, tensor("fp32", {2, 16, 1, 64}), n + "h", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + n + "4)");
            statement(s, tensor("fp16", {2, 16, 1, 64}), n + "h16", "cast(dtype = string(\"fp16\"), x = " + n + "h)");
            const std::string stateName = std::string("kv_") + p + "_" + std::to_string(i);
            statement(s, stateType, n + "old", "read_state(input = " + stateName + ")");
            statement(s, stateType, n + "new",
                      "slice_update(begin = write_begin, end = write_end, update = " + n + "h16, x = " + n + "old)");
            // The updated cache is named "<l>kc16" or "<l>vc16" and is what attention reads below,
            // so the position just written is included.
            statement(s, stateType, n + "c16", "coreml_update_state(state = " + stateName + ", value = " + n + "new)");
        }
        statement(s, tensor("fp32", {2, 16, 1024, 64}), l + "kc", "cast(dtype = string(\"fp32\"), x = " + l + "kc16)");
        statement(s, tensor("fp32", {2, 16, 1024, 64}), l + "vc", "cast(dtype = string(\"fp32\"), x = " + l + "vc16)");
        // Scores span all 1024 cache positions, including zero entries not yet written, because no
        // mask is applied.
        appendMatmul(s, {2, 16, 1, 1024}, l + "scores", l + "qh", l + "kc", true);
        statement(s, tensor("fp32", {2, 16, 1, 1024}), l + "scaled", "mul(x = " + l + "scores, y = fp32(0.125))");
        statement(s, tensor("fp32", {2, 16, 1, 1024}), l + "probs", "softmax(axis = int32(-1), x = " + l + "scaled)");
        appendMatmul(s, {2, 16, 1, 64}, l + "att", l + "probs", l + "vc");
        statement(s, tensor("fp32", {2, 1, 16, 64}), l + "att_t", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "att)");
        statement(s, tensor("fp32", {2, 1, 1024}), l + "att_flat", "reshape(shape = " + ints({2, 1, 1024}) + ", x = " + l + "att_t)");
        random.project(s, {2, 1, 1024}, l + "o", l + "att_flat", l + "wo", 1024, 1024);
        // The residual adds this layer's input x, which is inputs_embeds for layer 0 and the
        // previous layer's output after that.
        statement(s, tensor("fp32", {2, 1, 1024}), l + "r1k", "add(x = " + x + ", y = " + l + "o)");
        random.project(s, {2, 1, ffnWidth}, l + "up", l + "r1k", l + "wup", 1024, ffnWidth);
        statement(s, tensor("fp32", {2, 1, ffnWidth}), l + "act", "relu(x = " + l + "up)");
        random.project(s, {2, 1, 1024}, l + "down", l + "act", l + "wdown", ffnWidth, 1024);
        statement(s, tensor("fp32", {2, 1, 1024}), l + "out", "add(x = " + l + "r1k, y = " + l + "down)");
        x = l + "out";
    }
    random.project(s, {2, 1, 8194}, "raw_logits", x, "wlogits", 1024, 8194);
    // The stop token is held back until cur_len reaches stopAtCurLen, then forced.
    statement(s, tensor("fp32", {1}), "cur_f", "cast(dtype = string(\"fp32\"), x = cur_len)");
    // For example, with stopAtCurLen = 50, cur_len 49 puts −10000 on token 6562 and cur_len 50
    // puts +10000 there.
    statement(s, tensor("bool", {1}), "late", "greater_equal(x = cur_f, y = fp32(" + std::to_string(stopAtCurLen) + "))");
    statement(s, tensor("fp32", {1}), "stop_bias", "select(a = fp32(10000), b = fp32(-10000), cond = late)");
    oneHot(s, "stop_hot", 8194, "fp32(6562)");
    statement(s, tensor("fp32", {8194}), "stop_add", "mul(x = stop_hot, y = stop_bias)");
    // Tokens past the speech vocabulary other than stop are held back too.
    std::vector<float> held(8194, 0.0f);
    // held is 0 below 6561 and at 6562, and −10000 on 6561 and on 6563..8193.
    for (size_t t = 6561; t < held.size(); ++t) held[t] = t == 6562 ? 0.0f : -10000.0f;
    s += "        " + tensor("fp32", {8194}) + " held = const()[name = string(\"held\"), val = " +
         MlBundleWriter::blobValue(tensor("fp32", {8194}), writer.addFloat32(held)) + "];\n";
    statement(s, tensor("fp32", {8194}), "bias", "add(x = stop_add, y = held)");
    // The [8194] bias broadcasts over both batch rows.
    statement(s, tensor("fp32", {2, 1, 8194}), "logits", "add(x = raw_logits, y = bias)");
    // Takes heads 0..2 of batch 0 from layer 0's attention probabilities, giving [3, 1, 1024].
    statement(s, tensor("fp32", {1, 3, 1, 1024}), "align_heads",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 3, 1, 1024}) + ", x = l0_probs)");
    statement(s, tensor("fp32", {3, 1, 1024}), "align_probs", "reshape(shape = " + ints({3, 1, 1024}) + ", x = align_heads)");
    // Once the stop is forced the alignment is at the last text position, so the analyzer lets it through.
    oneHot(s, "text_end_hot", 1024, "fp32(" + std::to_string(lastTextPosition) + ")");
    // Adds 2 at lastTextPosition only once late is true; before that the alignment is the raw
    // attention.
    statement(s, tensor("fp32", {1}), "text_end_bias", "select(a = fp32(2), b = fp32(0), cond = late)");
    statement(s, tensor("fp32", {1024}), "text_end_add", "mul(x = text_end_hot, y = text_end_bias)");
    statement(s, tensor("fp32", {3, 1, 1024}), "align_attn", "add(x = align_probs, y = text_end_add)");
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2, 1, 1024]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s +
                                "    } -> (logits, align_attn);\n}\n";
    writer.write(program, true);
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

// Builds a 30-layer random-weight prefill over [2, 256, 1024] with standInBlock. It collects each
// layer's keys and values as cache-shaped float16 tensors, takes logits from the last position and
// the alignment from layer 0's attention.
void writeChatterboxStandInPrefill(const fs::path& bundle, int64_t ffnWidth, bool float16Weights) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    UniformWeights random{writer};
    random.float16 = float16Weights;
    std::string s;
    std::string x = "inputs_embeds";
    std::string keys;
    std::string values;
    for (int64_t i = 0; i < 30; ++i) {
        const std::string l = "l" + std::to_string(i) + "_";
        x = standInBlock(s, random, l, x, 2, 256, 1024, ffnWidth);
        // The layer's keys and values, float16, padded to the cache's 1024 positions.
        for (const char* p : {"k", "v"}) {
            // The per-head keys and values from standInBlock are appended, in layer order, to
            // comma-separated name lists for the concat below.
            const std::string head = l + p + "h";
            statement(s, tensor("fp16", {2, 16, 256, 64}), head + "16", "cast(dtype = string(\"fp16\"), x = " + head + ")");
            // Pads the position axis from 256 to the cache's 1024 with zeros after.
            statement(s, tensor("fp16", {2, 16, 1024, 64}), head + "_pad",
                      "pad(constant_val = fp16(0), mode = string(\"constant\"), pad = " + ints({0, 0, 0, 0, 0, 768, 0, 0}) +
                          ", x = " + head + "16)");
            // Adds a leading layer axis of 1 so that the 30 layers concatenate into [30, 2, 16,
            // 1024, 64].
            statement(s, tensor("fp16", {1, 2, 16, 1024, 64}), head + "_cache",
                      "reshape(shape = " + ints({1, 2, 16, 1024, 64}) + ", x = " + head + "_pad)");
            (std::string(p) == "k" ? keys : values) += (i ? ", " : "") + head + "_cache";
        }
    }
    // Position 255 of both batch rows, the last of the 256 input positions.
    statement(s, tensor("fp32", {2, 1, 1024}), "last",
              "slice_by_index(begin = " + ints({0, 255, 0}) + ", end = " + ints({2, 256, 1024}) + ", x = " + x + ")");
    random.project(s, {2, 1, 8194}, "logits", "last", "wlogits", 1024, 8194);
    // Takes batch 0, heads 0..2 and query rows 254 and 255, giving [1, 3, 2, 256].
    statement(s, tensor("fp32", {1, 3, 2, 256}), "align_heads",
              "slice_by_index(begin = " + ints({0, 0, 254, 0}) + ", end = " + ints({1, 3, 256, 256}) + ", x = l0_probs)");
    statement(s, tensor("fp32", {3, 2, 256}), "align_rows", "reshape(shape = " + ints({3, 2, 256}) + ", x = align_heads)");
    // Pads the key axis from 256 to 1024 to give the [3, 2, 1024] alignment shape.
    statement(s, tensor("fp32", {3, 2, 1024}), "align_attn",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = " + ints({0, 0, 0, 0, 0, 768}) +
                  ", x = align_rows)");
    statement(s, tensor("fp16", {30, 2, 16, 1024, 64}), "kv_k",
              "concat(axis = int32(0), interleave = bool(false), values = (" + keys + "))");
    statement(s, tensor("fp16", {30, 2, 16, 1024, 64}), "kv_v",
              "concat(axis = int32(0), interleave = bool(false), values = (" + values + "))");
    const std::string parameters = "tensor<fp32, [2, 256, 1024]> inputs_embeds, tensor<int32, [1]> input_len";
    writer.write(toneProgram(parameters, s, "logits, align_attn, kv_k, kv_v"), true);
}

// Builds a random-weight flow. Token embeddings are repeated over 2 frames and passed through 6
// width-512 blocks to a mean mu. Then 10 steps update y ← y + 0.1 × f(y + mu), starting from z.
void writeChatterboxStandInFlow(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    UniformWeights random{writer};
    std::string s;
    const std::string table = random.add(s, "token_table", 6561, 512);
    // Gathers along axis 0, so each token selects one row of the 6561 × 512 table; tokens have to
    // lie in 0..6560.
    statement(s, tensor("fp32", {1, 500, 512}), "embedded",
              "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, x = " + table + ")");
    statement(s, tensor("fp32", {1, 500, 1, 512}), "embedded4", "reshape(shape = " + ints({1, 500, 1, 512}) + ", x = embedded)");
    // Tiling and then reshaping row-major gives token t frames 2t and 2t + 1, which makes 1000
    // frames.
    statement(s, tensor("fp32", {1, 500, 2, 512}), "doubled", "tile(reps = " + ints({1, 1, 2, 1}) + ", x = embedded4)");
    statement(s, tensor("fp32", {1, 1000, 512}), "frames", "reshape(shape = " + ints({1, 1000, 512}) + ", x = doubled)");
    std::string x = "frames";
    for (int64_t i = 0; i < 6; ++i) x = standInBlock(s, random, "enc" + std::to_string(i) + "_", x, 1, 1000, 512, 2048);
    appendMatmul(s, {1, 1000, 80}, "mu", x, random.add(s, "wmu", 512, 80));
    // z arrives as [1, 80, 1000] and is turned into frames by channels to match mu.
    statement(s, tensor("fp32", {1, 1000, 80}), "z_t", "transpose(perm = " + ints({0, 2, 1}) + ", x = z)");
    std::string y = "z_t";
    for (int64_t step = 0; step < 10; ++step) {
        const std::string e = "est" + std::to_string(step) + "_";
        statement(s, tensor("fp32", {1, 1000, 80}), e + "in", "add(x = " + y + ", y = mu)");
        appendMatmul(s, {1, 1000, 256}, e + "h", e + "in", random.add(s, e + "win", 80, 256));
        const std::string h = standInBlock(s, random, e + "b_", e + "h", 1, 1000, 256, 1024);
        appendMatmul(s, {1, 1000, 80}, e + "d", h, random.add(s, e + "wout", 256, 80));
        // Each of the 10 steps adds a tenth of the estimate to y.
        statement(s, tensor("fp32", {1, 1000, 80}), e + "ds", "mul(x = " + e + "d, y = fp32(0.1))");
        statement(s, tensor("fp32", {1, 1000, 80}), e + "y", "add(x = " + y + ", y = " + e + "ds)");
        y = e + "y";
    }
    // Transposes back to [1, 80, 1000] for the declared "mel" output.
    statement(s, tensor("fp32", {1, 80, 1000}), "mel", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + y + ")");
    const std::string parameters =
        "tensor<int32, [1, 500]> tokens, tensor<int32, [1]> token_len, tensor<int32, [1]> prompt_len, "
        "tensor<fp32, [1, 1000, 80]> prompt_feat, tensor<fp32, [1, 192]> embedding, tensor<fp32, [1, 80, 1000]> z";
    writer.write(toneProgram(parameters, s, "mel"), true);
}

// Builds a random-weight vocoder. Mel frames are projected to 512 channels and go through three
// upsampling stages that split every frame into 8, 5 and then 3 frames with narrower channels,
// each followed by three silu residual mixes. A final projection gives 4 samples per frame, passed
// through tanh.
void writeChatterboxStandInVocoder(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    UniformWeights random{writer};
    std::string s;
    statement(s, tensor("fp32", {1, 1000, 80}), "mel_t", "transpose(perm = " + ints({0, 2, 1}) + ", x = mel)");
    appendMatmul(s, {1, 1000, 512}, "h0", "mel_t", random.add(s, "win", 80, 512));
    std::string x = "h0";
    int64_t frames = 1000;
    int64_t width = 512;
    const std::vector<std::pair<int64_t, int64_t>> stages = {{8, 256}, {5, 128}, {3, 64}};
    for (size_t i = 0; i < stages.size(); ++i) {
        const auto [rate, next] = stages[i];
        const std::string u = "up" + std::to_string(i) + "_";
        // Widens each frame to rate × next channels; the row-major reshape then splits them into
        // rate consecutive frames of next channels. This goes 1000 → 8000 frames (256 channels) →
        // 40000 (128) → 120000 (64).
        appendMatmul(s, {1, frames, rate * next}, u + "wide", x, random.add(s, u + "w", width, rate * next));
        frames *= rate;
        width = next;
        statement(s, tensor("fp32", {1, frames, width}), u + "out",
                  "reshape(shape = " + ints({1, frames, width}) + ", x = " + u + "wide)");
        x = u + "out";
        for (int64_t r = 0; r < 3; ++r) {
            const std::string b = u + "res" + std::to_string(r) + "_";
            statement(s, tensor("fp32", {1, frames, width}), b + "act", "silu(x = " + x + ")");
            appendMatmul(s, {1, frames, width}, b + "mix", b + "act", random.add(s, b + "w", width, width));
            statement(s, tensor("fp32", {1, frames, width}), b + "out", "add(x = " + x + ", y = " + b + "mix)");
            x = b + "out";
        }
    }
    // 120000 frames × 4 samples gives the declared 480000 audio samples.
    appendMatmul(s, {1, frames, 4}, "samples4", x, random.add(s, "wpost", width, 4));
    statement(s, tensor("fp32", {1, 480000}), "samples", "reshape(shape = " + ints({1, 480000}) + ", x = samples4)");
    // tanh keeps every sample inside (−1, 1).
    statement(s, tensor("fp32", {1, 480000}), "audio", "tanh(x = samples)");
    const std::string parameters =
        "tensor<fp32, [1, 80, 1000]> mel, tensor<fp32, [1, 9, 1]> phase_vec, tensor<fp32, [1, 9, 480000]> noise";
    writer.write(toneProgram(parameters, s, "audio"), true);
}

}  // namespace tessaphone::testing
