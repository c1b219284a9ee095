// Designed NeuTTS model set (see ToneModelGenerator+NeuTts.hpp).

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

constexpr int64_t window = 768;
constexpr int64_t layers = 28;
constexpr int64_t heads = 4;
constexpr int64_t context = 2048;
constexpr int64_t headDim = 128;
// Values in one layer's key cache: 4 × 2048 × 128 = 1,048,576.
constexpr int64_t layerValues = heads * context * headDim;
constexpr int64_t vocabulary = neuTtsToneVocabularySize;
// Speech code n has token id 128 + n. Lower ids are text characters (1–59), specials (100–103) and
// emotion tags (104–109).
constexpr int64_t speech0 = 128;
// Id of <|SPEECH_GENERATION_END|>, the token pieceLogits favours once the prompt text is past.
constexpr int64_t endToken = 103;
// Codec rows: codes are clipped to 0–255, one row per code.
constexpr int64_t toneRows = 256;
// U+0120, the character the tokenizer's vocabulary uses in place of a space.
const std::string space = "\u0120";

/// `p` + "flat" (fp32 [vocabulary]): the logits of piece `position` (fp32 [1]) of the prompt ids `ids`
/// (fp32 [768]) for a speaker `offset` (fp32 [1]).
void pieceLogits(std::string& s, const std::string& p, const std::string& ids, const std::string& position,
                 const std::string& offset, bool babble) {
    const auto v = [&](const char* name) { return p + name; };
    // Reads the id at `position` as the sum of a one-hot times the ids.
    oneHot(s, v("pos_hot"), window, position);
    statement(s, fp32({window}), v("masked"), "mul(x = " + v("pos_hot") + ", y = " + ids + ")");
    statement(s, fp32({1}), v("id"), "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = " + v("masked") + ")");
    const std::string flag = tensor("bool", {1});
    // Classifies the id: spoken for 1–99, tag for 104–109. Anything else (0, specials 100–103,
    // speech ids) counts as past the text.
    statement(s, flag, v("from_a"), "greater_equal(x = " + v("id") + ", y = fp32(1))");
    statement(s, flag, v("below_specials"), "less(x = " + v("id") + ", y = fp32(100))");
    statement(s, flag, v("spoken"), "logical_and(x = " + v("from_a") + ", y = " + v("below_specials") + ")");
    statement(s, flag, v("from_tags"), "greater_equal(x = " + v("id") + ", y = fp32(104))");
    statement(s, flag, v("to_tags"), "less_equal(x = " + v("id") + ", y = fp32(109))");
    statement(s, flag, v("tag"), "logical_and(x = " + v("from_tags") + ", y = " + v("to_tags") + ")");
    statement(s, flag, v("text"), "logical_or(x = " + v("spoken") + ", y = " + v("tag") + ")");
    statement(s, flag, v("past_text"), "logical_not(x = " + v("text") + ")");
    statement(s, fp32({1}), v("past"), "cast(dtype = string(\"fp32\"), x = " + v("past_text") + ")");
    // With babble, ending stays 0, so the end token is never favoured and past the text the model
    // keeps choosing code 0.
    statement(s, fp32({1}), v("ending"), "mul(x = " + v("past") + ", y = fp32(" + (babble ? "0" : "1") + "))");
    // A spoken id maps to token 128 + id + offset, and a tag maps to 128 (code 0). Example: 'c'
    // (id 3) with offset 60 gives code 63, token 191.
    statement(s, fp32({1}), v("code"), "add(x = " + v("id") + ", y = " + offset + ")");
    statement(s, fp32({1}), v("speech"), "add(x = " + v("code") + ", y = fp32(" + std::to_string(speech0) + "))");
    statement(s, fp32({1}), v("target"),
              "select(a = " + v("speech") + ", b = fp32(" + std::to_string(speech0) + "), cond = " + v("spoken") + ")");
    oneHot(s, v("target_hot"), vocabulary, v("target"));
    // The target gets weight 40 while the text lasts and 20 once it is past. The end token gets 40
    // × ending, so past the text (without babble) it leads code 0 by 20.
    statement(s, fp32({1}), v("less_weight"), "mul(x = " + v("ending") + ", y = fp32(-20))");
    statement(s, fp32({1}), v("weight"), "add(x = " + v("less_weight") + ", y = fp32(40))");
    statement(s, fp32({vocabulary}), v("main"), "mul(x = " + v("target_hot") + ", y = " + v("weight") + ")");
    oneHot(s, v("end_hot"), vocabulary, "fp32(" + std::to_string(endToken) + ")");
    statement(s, fp32({1}), v("end_weight"), "mul(x = " + v("ending") + ", y = fp32(40))");
    statement(s, fp32({vocabulary}), v("end_part"), "mul(x = " + v("end_hot") + ", y = " + v("end_weight") + ")");
    // Every other vocabulary entry is 0.
    statement(s, fp32({vocabulary}), v("flat"), "add(x = " + v("main") + ", y = " + v("end_part") + ")");
}

void writePrefill(const fs::path& bundle, bool babble) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Flattens input_ids [1, 768] and casts it to fp32 for the id arithmetic.
    statement(s, tensor("int32", {window}), "ids_int", "reshape(shape = " + ints({window}) + ", x = input_ids)");
    statement(s, fp32({window}), "ids", "cast(dtype = string(\"fp32\"), x = ids_int)");
    statement(s, fp32({1}), "length", "cast(dtype = string(\"fp32\"), x = input_len)");
    // The speaker's offset: the id after "<|SPEECH_GENERATION_START|>", as a code.
    oneHot(s, "positions", window, "fp32(-1)");
    statement(s, tensor("bool", {window}), "start_hit", "equal(x = ids, y = fp32(102))");
    statement(s, fp32({window}), "start_flag", "cast(dtype = string(\"fp32\"), x = start_hit)");
    statement(s, fp32({window}), "start_weighted", "mul(x = start_flag, y = positions_rangef)");
    // Sum of the positions holding 102: the index of a single such id, or 0 when there is none, in
    // which case the code is read from position 1.
    statement(s, fp32({1}), "start_pos", "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = start_weighted)");
    statement(s, fp32({1}), "first_pos", "add(x = start_pos, y = fp32(1))");
    oneHot(s, "first_hot", window, "first_pos");
    statement(s, fp32({window}), "first_masked", "mul(x = first_hot, y = ids)");
    statement(s, fp32({1}), "first_id", "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = first_masked)");
    statement(s, fp32({1}), "first_code", "sub(x = first_id, y = fp32(" + std::to_string(speech0) + "))");
    // First speech id − 128, clipped to 0–180, the largest speaker offset. Example: paul's
    // reference starts with code 60, whose id is 188, so the offset is 60.
    statement(s, fp32({1}), "offset", "clip(alpha = fp32(0), beta = fp32(180), x = first_code)");
    // The prefill's token is the one for prompt position 1, the same piece the decode starts on.
    pieceLogits(s, "p_", "ids", "fp32(1)", "offset", babble);
    statement(s, fp32({1, vocabulary}), "logits_last", "reshape(shape = " + ints({1, vocabulary}) + ", x = p_flat)");
    // Layer 0's keys: the ids, the length and the offset (seven rows of 128), then zeros. The large
    // zero blocks come from one broadcast add of two small fills, which the interpreter writes fast.
    const int64_t rows = layers * layerValues / headDim;
    // The 770 values (ids, length, offset) are padded to 896 = 7 × 128, seven cache rows. The
    // decode slices them back at the same offsets.
    statement(s, fp32({window + 2}), "header",
              "concat(axis = int32(0), interleave = bool(false), values = (ids, length, offset))");
    statement(s, fp32({7 * headDim}), "header_padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = " + ints({0, 7 * headDim - window - 2}) +
                  ", x = header)");
    statement(s, fp32({7, headDim}), "header_rows", "reshape(shape = " + ints({7, headDim}) + ", x = header_padded)");
    // Builds two zero blocks: rows − 7 rows to follow the header in kv_k, and rows rows for kv_v,
    // where rows = 28 × 4 × 2048 = 229,376.
    for (const int64_t count : {rows - 7, rows}) {
        const std::string n = std::to_string(count);
        statement(s, fp32({count, 1}), "column" + n, "fill(shape = " + ints({count, 1}) + ", value = fp32(0))");
        statement(s, fp32({1, headDim}), "row" + n, "fill(shape = " + ints({1, headDim}) + ", value = fp32(0))");
        statement(s, fp32({count, headDim}), "zeros" + n, "add(x = column" + n + ", y = row" + n + ")");
    }
    const std::string all = std::to_string(rows);
    statement(s, fp32({rows, headDim}), "keys_rows",
              "concat(axis = int32(0), interleave = bool(false), values = (header_rows, zeros" + std::to_string(rows - 7) +
                  "))");
    // The row-major reshape puts the header at layer 0, head 0, positions 0–6. The rest of kv_k
    // and all of kv_v are zero.
    statement(s, fp32({layers, heads, context, headDim}), "kv_k",
              "reshape(shape = " + ints({layers, heads, context, headDim}) + ", x = keys_rows)");
    statement(s, fp32({layers, heads, context, headDim}), "kv_v",
              "reshape(shape = " + ints({layers, heads, context, headDim}) + ", x = zeros" + all + ")");
    const std::string parameters = "tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len";
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "logits_last, kv_k, kv_v"), true);
    writeMinimalMlMetadata(bundle, {{"input_ids", "Int32", {1, window}}, {"input_len", "Int32", {1}}},
                           {{"logits_last", "Float32", {1, vocabulary}},
                            {"kv_k", "Float32", {layers, heads, context, headDim}},
                            {"kv_v", "Float32", {layers, heads, context, headDim}}});
}

std::string stateParameters() {
    // Each of the 28 layers gets a key and a value state, fp16 [1, 4, 2048, 128], named kv_k_i and
    // kv_v_i. The string starts with a comma so it can follow the two inputs.
    const std::string stateType = tensor("fp16", {1, heads, context, headDim});
    std::string states;
    for (int64_t i = 0; i < layers; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    return states;
}

std::string decodeProgram(const std::string& statements) {
    // Every decode program shares this signature: input_ids [1, 1], cur_len [1] and the 56 states,
    // with logits as the only output.
    return "program(1.3)\n{\n    func main<ios18>(tensor<int32, [1, 1]> input_ids, tensor<int32, [1]> cur_len" +
           stateParameters() + ") {\n" + statements + "    } -> (logits);\n}\n";
}

void writeDecode(const fs::path& bundle, bool babble) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Only layer 0's key state is read. It must hold the prefill's kv_k header for ids, length and
    // offset to be meaningful.
    statement(s, tensor("fp16", {1, heads, context, headDim}), "cache", "read_state(input = kv_k_0)");
    statement(s, tensor("fp16", {1, 1, 7, headDim}), "head16",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, 7, headDim}) + ", x = cache)");
    statement(s, fp32({1, 1, 7, headDim}), "head4", "cast(dtype = string(\"fp32\"), x = head16)");
    statement(s, fp32({7 * headDim}), "head", "reshape(shape = " + ints({7 * headDim}) + ", x = head4)");
    // Uses the prefill header's offsets: ids in 0–767, length at 768, offset at 769.
    statement(s, fp32({window}), "ids", "slice_by_index(begin = " + ints({0}) + ", end = " + ints({window}) + ", x = head)");
    statement(s, fp32({1}), "length",
              "slice_by_index(begin = " + ints({window}) + ", end = " + ints({window + 1}) + ", x = head)");
    statement(s, fp32({1}), "offset",
              "slice_by_index(begin = " + ints({window + 1}) + ", end = " + ints({window + 2}) + ", x = head)");
    // Token k = cur_len - length + 1 belongs to piece k / 8, at prompt position 1 + k / 8.
    statement(s, fp32({1}), "current", "cast(dtype = string(\"fp32\"), x = cur_len)");
    // Example with length 40: cur_len 40 gives k 1 and position 1, and cur_len 47 gives k 8, piece
    // 1, position 2. Subtracting k mod 8 and then multiplying by 0.125 rounds k down to a whole
    // piece.
    statement(s, fp32({1}), "since", "sub(x = current, y = length)");
    statement(s, fp32({1}), "k", "add(x = since, y = fp32(1))");
    statement(s, fp32({1}), "k_mod", "mod(x = k, y = fp32(8))");
    statement(s, fp32({1}), "k_whole", "sub(x = k, y = k_mod)");
    statement(s, fp32({1}), "piece", "mul(x = k_whole, y = fp32(0.125))");
    statement(s, fp32({1}), "position_raw", "add(x = piece, y = fp32(1))");
    // Clipping keeps the one-hot inside the 768-id window, so later tokens keep reading position
    // 767.
    statement(s, fp32({1}), "position", "clip(alpha = fp32(0), beta = fp32(767), x = position_raw)");
    pieceLogits(s, "d_", "ids", "position", "offset", babble);
    statement(s, fp32({1, 1, vocabulary}), "logits", "reshape(shape = " + ints({1, 1, vocabulary}) + ", x = d_flat)");
    MlBundleWriter(bundle).write(decodeProgram(s), true);
}

void writeCodec(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    // tones [256, 480]: row c holds 480 samples of 0.5 × sin(2π × bin × j / 480) with bin =
    // neuTtsToneBin(c). Row 0 and rows whose bin is 0 stay silent.
    std::vector<float> tones(static_cast<size_t>(toneRows * 480), 0.0f);
    for (int64_t c = 1; c < toneRows; ++c) {
        const int64_t bin = neuTtsToneBin(c);
        if (bin == 0) continue;
        // Each frame holds bin whole cycles, so it starts and ends at phase zero and consecutive
        // frames join without a jump.
        for (int64_t j = 0; j < 480; ++j) {
            tones[static_cast<size_t>(c * 480 + j)] =
                0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(bin * j) / 480.0));
        }
    }
    const uint64_t offset = writer.addFloat32(tones);
    std::string s;
    s += "        " + fp32({toneRows, 480}) + " tones = const()[name = string(\"tones\"), val = " +
         MlBundleWriter::blobValue(fp32({toneRows, 480}), offset) + "];\n";
    statement(s, fp32({1, -1}), "codes_f", "cast(dtype = string(\"fp32\"), x = codes)");
    // Codes are clipped to 0–255 before the gather, so every input code selects a row.
    statement(s, fp32({1, -1}), "clipped", "clip(alpha = fp32(0), beta = fp32(255), x = codes_f)");
    statement(s, tensor("int32", {1, -1}), "rows", "cast(dtype = string(\"int32\"), x = clipped)");
    statement(s, fp32({1, -1, 480}), "frames", "gather(axis = int32(0), indices = rows, x = tones)");
    // Flattens [1, n, 480] to n × 480 samples, frame after frame.
    statement(s, fp32({1, -1}), "audio", "reshape(shape = " + ints({1, -1}) + ", x = frames)");
    writer.write(toneProgram("tensor<int32, [1, ?]> codes", s, "audio"), true);
    // The metadata is first written with a fixed length of 2000 codes (2000 × 480 samples); the
    // lines below then rewrite the first input's schema and save the file again.
    writeMinimalMlMetadata(bundle, {{"codes", "Int32", {1, 2000}}}, {{"audio", "Float32", {1, 2000 * 480}}});
    // The codes take any length up to 2000.
    nlohmann::ordered_json metadata;
    std::ifstream(bundle / "metadata.json") >> metadata;
    auto& input = metadata[0]["inputSchema"][0];
    input["hasShapeFlexibility"] = "1";
    input["shapeRange"] = "[[1, 1], [1, 2000]]";
    std::ofstream(bundle / "metadata.json") << metadata.dump(2);
}

const std::string& textCharacters() {
    // 59 characters: a–z, seven marks including the space, then A–Z. The list is built once into a
    // function-local static.
    static const std::string characters = [] {
        std::string text;
        for (char c = 'a'; c <= 'z'; ++c) text += c;
        text += " .,!?'\"";
        for (char c = 'A'; c <= 'Z'; ++c) text += c;
        return text;
    }();
    return characters;
}

}  // namespace

int64_t neuTtsToneTextId(char character) {
    const auto at = textCharacters().find(character);
    // Any character outside the list throws instead of getting an id.
    if (at == std::string::npos) throw std::invalid_argument(std::string("no tone id for ") + character);
    // Id = index + 1: 'a' is 1, ' ' is 27, 'A' is 34 and 'Z' is 59. Every id stays below 100,
    // inside pieceLogits' spoken range.
    return static_cast<int64_t>(at) + 1;
}

int64_t neuTtsToneSpeakerOffset(std::string_view speaker) {
    // Offsets 0, 60, 120 and 180: with text ids up to 59, speech codes reach at most 239, inside
    // the codec's 256 rows.
    if (speaker == "emily") return 0;
    if (speaker == "paul") return 60;
    if (speaker == "sophie") return 120;
    if (speaker == "steven") return 180;
    throw std::invalid_argument("no tone speaker " + std::string(speaker));
}

std::string neuTtsToneReference(std::string_view speaker, int64_t codes) {
    // The first code is the speaker offset, the value the prefill reads back from the id after
    // token 102. The others are 1 + 4i mod 230 (5, 9, 13, …), and codes ≤ 1 leaves only the
    // offset.
    std::vector<int64_t> values{neuTtsToneSpeakerOffset(speaker)};
    for (int64_t i = 1; i < codes; ++i) values.push_back(1 + (4 * i) % 230);
    return nlohmann::json{{"codes", values}, {"text", ""}}.dump();
}

std::string neuTtsToneTokenizerJson() {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (const char c : textCharacters()) {
        // Spaces are keyed by the U+0120 character, and every id comes from neuTtsToneTextId, so
        // both directions agree.
        vocab[c == ' ' ? space : std::string(1, c)] = neuTtsToneTextId(c);
    }
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    const auto add = [&](const std::string& content, int64_t id) { added.push_back({{"id", id}, {"content", content}}); };
    add("<|TEXT_PROMPT_START|>", 100);
    add("<|TEXT_PROMPT_END|>", 101);
    add("<|SPEECH_GENERATION_START|>", 102);
    add("<|SPEECH_GENERATION_END|>", endToken);
    // Emotion tags take ids 104–109, the range pieceLogits maps to code 0.
    int64_t tag = 104;
    for (const char* emotion : {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"}) {
        add("<|" + std::string(emotion) + "|>", tag++);
    }
    // 65536 speech tokens, with <|speech_n|> as id 128 + n, so ids 110–127 stay unassigned.
    for (int64_t c = 0; c < 65536; ++c) add("<|speech_" + std::to_string(c) + "|>", speech0 + c);
    nlohmann::ordered_json root;
    // A BPE model whose vocabulary is the text characters alone and whose merge list is empty.
    root["model"] = {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::ordered_json::array()}};
    root["added_tokens"] = added;
    return root.dump();
}

void writeNeuTtsFillDecode(const fs::path& bundle, const std::vector<int64_t>& shape, const std::string& value,
                           std::optional<int64_t> peak) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Without a peak the fill is the output itself. With one, the fill is named "filled" and the
    // peak is added to it.
    const std::string name = peak ? "filled" : "logits";
    statement(s, fp32(shape), name, "fill(shape = " + ints(shape) + ", value = " + value + ")");
    if (peak) {
        // Adds 40 at the peak id. The reshape to `shape` needs shape's element count to equal the
        // vocabulary size.
        oneHot(s, "peak_hot", vocabulary, "fp32(" + std::to_string(*peak) + ")");
        statement(s, fp32({vocabulary}), "peak_flat", "mul(x = peak_hot, y = fp32(40))");
        statement(s, fp32(shape), "peak", "reshape(shape = " + ints(shape) + ", x = peak_flat)");
        statement(s, fp32(shape), "logits", "add(x = filled, y = peak)");
    }
    MlBundleWriter(bundle).write(decodeProgram(s), true);
}

void writeNeuTtsToneModelSet(const fs::path& folder, const NeuTtsToneModelOptions& options) {
    // The three bundle names, the tokenizer and the four speaker samples make up the folder layout
    // of the set.
    writePrefill(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc", options.babble);
    writeDecode(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc", options.babble);
    writeCodec(folder / "NeuCodec-Decoder-fp16.mlmodelc");
    writeFile(folder / "tokenizer.json", neuTtsToneTokenizerJson());
    for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
        writeFile(folder / "samples" / (std::string(speaker) + ".json"),
                  neuTtsToneReference(speaker, options.referenceCodes));
    }
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

// Writes a decode program with the tone decode's signature and states but a random 28-layer
// transformer of width hidden and feed-forward width ffnWidth.
void writeNeuTtsStandInDecode(const fs::path& bundle, int64_t hidden, int64_t ffnWidth) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    // A fixed start seed: every call gives the same weights for the same sizes.
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    const auto fp16 = [](const std::vector<int64_t>& shape) { return tensor("fp16", shape); };
    // A linear layer's weight [out, in] of random values scaled by 1 / sqrt(in), stored as fp16.
    const auto weight = [&](std::string& s, const std::string& name, int64_t out, int64_t in) {
        std::vector<float> values(static_cast<size_t>(out * in));
        const float scale = 1.0f / std::sqrt(static_cast<float>(in));
        for (float& v : values) {
            // A 64-bit linear congruential step. The top 24 bits (seed >> 40) over 2^24 give [0,
            // 1), which is mapped to [−scale, scale).
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            v = (static_cast<float>(seed >> 40) / 16777216.0f - 0.5f) * 2.0f * scale;
        }
        const std::string type = fp16({out, in});
        s += "        " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
             MlBundleWriter::blobValue(type, writer.addFloat16(values)) + "];\n";
        return name;
    };
    const auto linear = [&](std::string& s, const std::string& name, const std::string& x, int64_t out, int64_t in) {
        const std::string w = weight(s, name + "_w", out, in);
        statement(s, fp16({1, out}), name, "linear(weight = " + w + ", x = " + x + ")");
    };
    // q is regrouped as [1, 4, groups, 128], so hidden must be a multiple of 4 × 128 = 512.
    // Example: hidden 1024 gives 2 query rows per head.
    const int64_t groups = hidden / headDim / heads;
    const int64_t kvWidth = heads * headDim;
    std::string s;
    // The token's embedding is not modelled (one row read per token): a fixed row scaled by the id.
    statement(s, tensor("fp32", {1, 1}), "id", "cast(dtype = string(\"fp32\"), x = input_ids)");
    // Example: id 200 puts 0.002 in every hidden entry.
    statement(s, tensor("fp32", {1, 1}), "id_scaled", "mul(x = id, y = fp32(0.00001))");
    statement(s, tensor("fp16", {1, 1}), "id16", "cast(dtype = string(\"fp16\"), x = id_scaled)");
    statement(s, fp16({1, hidden}), "row", "fill(shape = " + ints({1, hidden}) + ", value = fp16(1))");
    statement(s, fp16({1, hidden}), "x0", "mul(x = row, y = id16)");
    std::string x = "x0";
    const std::string cacheType = fp16({1, heads, context, headDim});
    for (int64_t i = 0; i < layers; ++i) {
        const std::string l = "l" + std::to_string(i) + "_";
        linear(s, l + "q", x, hidden, hidden);
        linear(s, l + "k", x, kvWidth, hidden);
        linear(s, l + "v", x, kvWidth, hidden);
        statement(s, fp16({1, heads, groups, headDim}), l + "q4",
                  "reshape(shape = " + ints({1, heads, groups, headDim}) + ", x = " + l + "q)");
        // Each layer attends over its full 2048-entry key and value states, which are read here
        // but never written.
        statement(s, cacheType, l + "kc", "read_state(input = kv_k_" + std::to_string(i) + ")");
        statement(s, cacheType, l + "vc", "read_state(input = kv_v_" + std::to_string(i) + ")");
        statement(s, fp16({1, heads, groups, headDim}), l + "att",
                  "scaled_dot_product_attention(key = " + l + "kc, query = " + l + "q4, value = " + l + "vc)");
        statement(s, fp16({1, hidden}), l + "att_flat", "reshape(shape = " + ints({1, hidden}) + ", x = " + l + "att)");
        linear(s, l + "o", l + "att_flat", hidden, hidden);
        // The new key and value would be written at cur_len; here they only join the residual.
        statement(s, fp16({1, kvWidth}), l + "kv", "add(x = " + l + "k, y = " + l + "v)");
        statement(s, fp16({1, 1}), l + "kv_sum", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = " + l + "kv)");
        // Multiplying by zero keeps the k and v projections in the graph while adding nothing to
        // the residual.
        statement(s, fp16({1, 1}), l + "kv0", "mul(x = " + l + "kv_sum, y = fp16(0))");
        statement(s, fp16({1, hidden}), l + "r1", "add(x = " + x + ", y = " + l + "o)");
        statement(s, fp16({1, hidden}), l + "r1k", "add(x = " + l + "r1, y = " + l + "kv0)");
        // Feed-forward block: up to ffnWidth, ReLU, back down to hidden, then added to the
        // residual.
        linear(s, l + "up", l + "r1k", ffnWidth, hidden);
        statement(s, fp16({1, ffnWidth}), l + "act", "relu(x = " + l + "up)");
        linear(s, l + "down", l + "act", hidden, ffnWidth);
        statement(s, fp16({1, hidden}), l + "out", "add(x = " + l + "r1k, y = " + l + "down)");
        x = l + "out";
    }
    // The head projects to the full vocabulary; the fp16 result is reshaped to [1, 1, vocabulary]
    // and cast to fp32 as the logits output.
    linear(s, "head", x, vocabulary, hidden);
    statement(s, fp16({1, 1, vocabulary}), "logits16", "reshape(shape = " + ints({1, 1, vocabulary}) + ", x = head)");
    statement(s, fp32({1, 1, vocabulary}), "logits", "cast(dtype = string(\"fp32\"), x = logits16)");
    writer.write(decodeProgram(s), true);
}

}  // namespace tessaphone::testing
