// Designed Chatterbox Nano model set (see ToneModelGenerator+ChatterboxNano.hpp).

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

// Hidden width of each embedding row. Prefill takes [1, 512, 768] inputs, decode takes one [1, 1,
// 768] row, and `tables` sizes its rows by this width.
constexpr int64_t width = 768;
// Length of every layer's cache along the position axis. Prefill pads its 512 positions up to it,
// and decode's one-hot over text positions spans it.
constexpr int64_t context = 1536;
// Width of the logits. Speech tokens come from 2 x id + parity, babble uses 6561 as filler and
// 6562 is the stop token; all of them fall below this bound.
constexpr int64_t vocabulary = 6563;
// The byte-level BPE space marker. On its own it is id 27, and it prefixes the two whole-word
// entries and the merges that build them.
const std::string space = "\u0120";

/// logits [1, 1, 6563] with +40 on the fp32 [1] token `target`.
void logitsAt(std::string& s, const std::string& target) {
    // token_hot is a one-hot over all 6563 entries at `target`. Scaling it by 40 leaves a single
    // dominant logit, with zero everywhere else.
    oneHot(s, "token_hot", vocabulary, target);
    statement(s, tensor("fp32", {vocabulary}), "token_logits", "mul(x = token_hot, y = fp32(40))");
    statement(s, tensor("fp32", {1, 1, vocabulary}), "logits",
              "reshape(shape = " + ints({1, 1, vocabulary}) + ", x = token_logits)");
}

/// 2 x id + parity, or `otherwise` where id is 0.
void speechOrElse(std::string& s, const std::string& id, const std::string& parity, const std::string& otherwise) {
    // Example: id 8 with parity 1 gives 2 x 8 + 1 = 17.
    statement(s, tensor("fp32", {1}), "twice", "mul(x = " + id + ", y = fp32(2))");
    statement(s, tensor("fp32", {1}), "speech", "add(x = twice, y = " + parity + ")");
    statement(s, tensor("bool", {1}), "no_text", "equal(x = " + id + ", y = fp32(0))");
    // select takes `a` where the condition holds. So an id of 0 (the zero row of the table, or no
    // text left) picks `otherwise`, and any other id picks the speech token.
    statement(s, tensor("fp32", {1}), "target", "select(a = " + otherwise + ", b = speech, cond = no_text)");
}

// Builds the prefill program. The first logits come from the first text position, and layer 0's
// key cache carries the text ids and the length so that decode can read them back.
void writePrefill(const fs::path& bundle, int64_t condRows) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Reads channel 1 of position condRows, the first row after the conditioning rows. text_emb
    // stores each id in channel 1, so this is the first text token's id; for example, 8 gives
    // target 16.
    statement(s, tensor("fp32", {1, 1, 1}), "first_id3",
              "slice_by_index(begin = " + ints({0, condRows, 1}) + ", end = " + ints({1, condRows + 1, 2}) +
                  ", x = inputs_embeds)");
    statement(s, tensor("fp32", {1}), "first_id", "reshape(shape = " + ints({1}) + ", x = first_id3)");
    // Parity is 0 for the first token, so prefill emits 2 x id. Decode then continues with parity
    // 1, 0, 1 and so on.
    speechOrElse(s, "first_id", "fp32(0)", "fp32(6562)");
    logitsAt(s, "target");
    // Layer 0, head 0: dim 0 of position p holds channel 1 of input position p; position 0, dim 1 holds L.
    statement(s, tensor("fp32", {1, 512, 1}), "ids",
              "slice_by_index(begin = " + ints({0, 0, 1}) + ", end = " + ints({1, 512, 2}) + ", x = inputs_embeds)");
    // One id per row, taken from channel 1 of all 512 input positions.
    statement(s, tensor("fp32", {512, 1}), "ids_col", "reshape(shape = " + ints({512, 1}) + ", x = ids)");
    // input_len becomes fp32 so it can share the slot tensor that is later cast to fp16. Integers
    // up to 2048 are exact in float16, so a length up to 512 and ids up to 79 survive that cast.
    statement(s, tensor("fp32", {1}), "length", "cast(dtype = string(\"fp32\"), x = input_len)");
    oneHot(s, "first_pos", 512, "fp32(0)");
    // Only row 0 gets the length L; every other row stays 0.
    statement(s, tensor("fp32", {512}), "length_row", "mul(x = first_pos, y = length)");
    statement(s, tensor("fp32", {512, 1}), "length_col", "reshape(shape = " + ints({512, 1}) + ", x = length_row)");
    statement(s, tensor("fp32", {512, 2}), "slots",
              "concat(axis = int32(1), interleave = bool(false), values = (ids_col, length_col))");
    statement(s, tensor("fp16", {512, 2}), "slots16", "cast(dtype = string(\"fp16\"), x = slots)");
    statement(s, tensor("fp16", {1, 1, 512, 2}), "slots4", "reshape(shape = " + ints({1, 1, 512, 2}) + ", x = slots16)");
    // The pad amounts are (before, after) per axis: 11 more heads, context - 512 = 1024 more
    // positions and 62 more dims. The result is [1, 12, 1536, 64], with the ids in dim 0 and L at
    // position 0, dim 1 of head 0.
    statement(s, tensor("fp16", {1, 12, context, 64}), "layer0",
              "pad(constant_val = fp16(0), mode = string(\"constant\"), pad = " +
                  ints({0, 0, 0, 11, 0, context - 512, 0, 62}) + ", x = slots4)");
    // Layers 1 to 11 and the whole value cache are zero; only layer 0 carries data.
    statement(s, tensor("fp16", {11, 12, context, 64}), "other_layers",
              "fill(shape = " + ints({11, 12, context, 64}) + ", value = fp16(0))");
    statement(s, tensor("fp16", {12, 12, context, 64}), "kv_k",
              "concat(axis = int32(0), interleave = bool(false), values = (layer0, other_layers))");
    statement(s, tensor("fp16", {12, 12, context, 64}), "kv_v",
              "fill(shape = " + ints({12, 12, context, 64}) + ", value = fp16(0))");
    const std::string parameters = "tensor<fp32, [1, 512, 768]> inputs_embeds, tensor<int32, [1]> input_len";
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "logits, kv_k, kv_v"), true);
    writeMinimalMlMetadata(bundle, {{"inputs_embeds", "Float32", {1, 512, width}}, {"input_len", "Int32", {1}}},
                           {{"logits", "Float32", {1, 1, vocabulary}},
                            {"kv_k", "Float16", {12, 12, context, 64}},
                            {"kv_v", "Float16", {12, 12, context, 64}}});
}

// Builds the decode program. It writes no state, so each step re-reads what kv_k_0 holds and
// derives its speech position from cur_len alone.
void writeDecode(const fs::path& bundle, int64_t condRows, bool babble) {
    writeToneBundleMarker(bundle);
    const std::string stateType = tensor("fp16", {1, 12, context, 64});
    std::string states;
    for (int64_t i = 0; i < 12; ++i) {
        // Declares the 24 fp16 states kv_k_0 to kv_k_11 and kv_v_0 to kv_v_11 as parameters of the
        // signature.
        for (const char* kind : {"kv_k_", "kv_v_"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    std::string s;
    statement(s, stateType, "cache", "read_state(input = kv_k_0)");
    statement(s, tensor("fp16", {1, 1, context, 2}), "slots16",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, context, 2}) + ", x = cache)");
    statement(s, tensor("fp32", {1, 1, context, 2}), "slots", "cast(dtype = string(\"fp32\"), x = slots16)");
    statement(s, tensor("fp32", {1, 1, context, 1}), "ids4",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, context, 1}) + ", x = slots)");
    statement(s, tensor("fp32", {context}), "ids", "reshape(shape = " + ints({context}) + ", x = ids4)");
    // Position 0, dim 1 holds the prefill length L.
    statement(s, tensor("fp32", {1, 1, 1, 1}), "length4",
              "slice_by_index(begin = " + ints({0, 0, 0, 1}) + ", end = " + ints({1, 1, 1, 2}) + ", x = slots)");
    statement(s, tensor("fp32", {1}), "length", "reshape(shape = " + ints({1}) + ", x = length4)");
    statement(s, tensor("fp32", {1}), "current", "cast(dtype = string(\"fp32\"), x = cur_len)");
    // k counts decode steps. When cur_len equals L at the first step, k is 0.
    statement(s, tensor("fp32", {1}), "k", "sub(x = current, y = length)");
    // Example: with condRows 34 and k 0 this is position 35, the second text token, because
    // prefill already emitted the first one from position 34.
    statement(s, tensor("fp32", {1}), "next_pos", "add(x = k, y = fp32(" + std::to_string(condRows + 1) + "))");
    oneHot(s, "next_hot", context, "next_pos");
    statement(s, tensor("fp32", {context}), "next_masked", "mul(x = next_hot, y = ids)");
    // Multiplying the one-hot by the ids column and summing leaves the single id at next_pos.
    statement(s, tensor("fp32", {1}), "next_id", "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = next_masked)");
    statement(s, tensor("fp32", {1}), "step", "add(x = k, y = fp32(1))");
    // Parity (k + 1) mod 2 is 1 at k 0 and 0 at k 1. For text ids 8, 5, 12 the speech tokens are
    // 16 (prefill), then 11, then 24.
    statement(s, tensor("fp32", {1}), "parity", "mod(x = step, y = fp32(2))");
    std::string otherwise = "fp32(6562)";
    if (babble) {
        // After the text: the start-of-speech token and speech token 0 in turn.
        statement(s, tensor("bool", {1}), "odd", "equal(x = parity, y = fp32(1))");
        // Odd parity picks 0 and even parity picks 6561. Once the text is exhausted the tokens
        // alternate between these two and 6562 is never chosen.
        statement(s, tensor("fp32", {1}), "filler", "select(a = fp32(0), b = fp32(6561), cond = odd)");
        otherwise = "filler";
    }
    speechOrElse(s, "next_id", "parity", otherwise);
    logitsAt(s, "target");
    // The program is written out in full so the state parameters join the signature; its only
    // output is logits.
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 1, 768]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s + "    } -> (logits);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

// Builds the flow program: each token becomes band token / 2, and each band lights one of the 80
// mel channels over two frames.
void writeFlow(const fs::path& bundle, int64_t tokens) {
    writeToneBundleMarker(bundle);
    const int64_t frames = 2 * tokens;
    std::string s;
    // Tokens 16 and 17 share band 8. Stop 6562 gives band 3281, outside 0 to 79, so its columns
    // stay all zero.
    statement(s, tensor("int32", {1, tokens}), "bands", "floor_div(x = tokens, y = int32(2))");
    statement(s, tensor("int32", {tokens, 1}), "bands_col", "reshape(shape = " + ints({tokens, 1}) + ", x = bands)");
    // Tiling and then a row-major reshape give [b0 b0 b1 b1 ...], so frames 2i and 2i + 1 carry
    // token i's band.
    statement(s, tensor("int32", {tokens, 2}), "bands_twice", "tile(reps = " + ints({1, 2}) + ", x = bands_col)");
    statement(s, tensor("int32", {1, frames}), "frame_bands", "reshape(shape = " + ints({1, frames}) + ", x = bands_twice)");
    statement(s, tensor("int32", {80}), "channels", "range_1d(end = int32(80), start = int32(0), step = int32(1))");
    statement(s, tensor("int32", {80, 1}), "channel_col", "reshape(shape = " + ints({80, 1}) + ", x = channels)");
    // Broadcasting [80, 1] against [1, frames] gives [80, frames], which is true where the channel
    // equals that frame's band.
    statement(s, tensor("bool", {80, frames}), "hit", "equal(x = channel_col, y = frame_bands)");
    statement(s, tensor("fp32", {80, frames}), "mel_flat", "cast(dtype = string(\"fp32\"), x = hit)");
    statement(s, tensor("fp32", {1, 80, frames}), "mel", "reshape(shape = " + ints({1, 80, frames}) + ", x = mel_flat)");
    const std::string n = std::to_string(tokens);
    const std::string m = std::to_string(frames);
    const std::string parameters = "tensor<int32, [1, " + n + "]> tokens, tensor<int32, [1]> token_len, "
                                   "tensor<int32, [1]> prompt_len, tensor<fp32, [1, " + m + ", 80]> prompt_feat, "
                                   "tensor<fp32, [1, 192]> embedding, tensor<fp32, [1, 80, " + m + "]> z";
    MlBundleWriter(bundle).write(toneProgram(parameters, s, "mel"), true);
    writeMinimalMlMetadata(bundle,
                           {{"tokens", "Int32", {1, tokens}}, {"token_len", "Int32", {1}}, {"prompt_len", "Int32", {1}},
                            {"prompt_feat", "Float32", {1, frames, 80}}, {"embedding", "Float32", {1, 192}},
                            {"z", "Float32", {1, 80, frames}}},
                           {{"mel", "Float32", {1, 80, frames}}});
}

// Builds the vocoder program, which turns each mel frame into 480 samples by mixing rows of a
// fixed tone table.
void writeVocoder(const fs::path& bundle, int64_t frames) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    // Row c of the table holds 480 samples of a sine with chatterboxNanoToneBin(c) cycles per 480
    // samples, at amplitude 0.5.
    std::vector<float> tones(80 * 480);
    for (int64_t c = 0; c < 80; ++c) {
        for (int64_t j = 0; j < 480; ++j) {
            tones[static_cast<size_t>(c * 480 + j)] = 0.5f * static_cast<float>(std::sin(
                2.0 * std::numbers::pi * static_cast<double>(chatterboxNanoToneBin(c) * j) / 480.0));
        }
    }
    // Stores the table in the bundle's weight blob; the const below refers to it by this offset.
    const uint64_t offset = writer.addFloat32(tones);
    std::string s;
    s += "        " + tensor("fp32", {80, 480}) + " tones = const()[name = string(\"tones\"), val = " +
         MlBundleWriter::blobValue(tensor("fp32", {80, 480}), offset) + "];\n";
    statement(s, tensor("fp32", {80, frames}), "mel_flat", "reshape(shape = " + ints({80, frames}) + ", x = mel)");
    // Multiplies [frames, 80] by [80, 480], so each frame's samples are the mel-weighted sum of
    // tone rows. A one-hot column yields exactly its channel's tone, and an all-zero column yields
    // silence.
    statement(s, tensor("fp32", {frames, 480}), "frame_samples",
              "matmul(transpose_x = bool(true), transpose_y = bool(false), x = mel_flat, y = tones)");
    // The row-major reshape joins the frames in order, 480 samples each; 1000 frames give 480,000
    // samples.
    statement(s, tensor("fp32", {1, frames * 480}), "audio",
              "reshape(shape = " + ints({1, frames * 480}) + ", x = frame_samples)");
    const std::string m = std::to_string(frames);
    const std::string parameters = "tensor<fp32, [1, 80, " + m + "]> mel, tensor<fp32, [1, 9, 1]> phase_vec, "
                                   "tensor<fp32, [1, 9, " + std::to_string(frames * 480) + "]> noise";
    writer.write(toneProgram(parameters, s, "audio"), true);
    writeMinimalMlMetadata(bundle,
                           {{"mel", "Float32", {1, 80, frames}}, {"phase_vec", "Float32", {1, 9, 1}},
                            {"noise", "Float32", {1, 9, frames * 480}}},
                           {{"audio", "Float32", {1, frames * 480}}});
}

// The list is built once, on the first call. Ids are a-z 1-26, space 27, punctuation 28-33, the
// space-prefixed words 40 and 41, and A-Z 51-76, which leaves 44 and 45 to the added tokens.
const std::vector<std::pair<std::string, int64_t>>& vocabularyEntries() {
    static const auto entries = [] {
        std::vector<std::pair<std::string, int64_t>> list;
        for (char c = 'a'; c <= 'z'; ++c) list.emplace_back(std::string(1, c), 1 + (c - 'a'));
        list.emplace_back(space, 27);
        const std::string punctuation = ".,!?'-";
        for (size_t i = 0; i < punctuation.size(); ++i) list.emplace_back(punctuation.substr(i, 1), 28 + i);
        list.emplace_back(space + "hello", 40);
        list.emplace_back(space + "world", 41);
        for (char c = 'A'; c <= 'Z'; ++c) list.emplace_back(std::string(1, c), 51 + (c - 'A'));
        return list;
    }();
    return entries;
}

// After the version header, adds one merge per letter of each word, joining the growing
// space-prefixed piece to the next letter until the whole word is built.
std::string mergesText() {
    std::string text = "#version: 0.2\n";
    for (const std::string word : {"hello", "world"}) {
        std::string left = space;
        for (const char c : word) {
            text += left + " " + std::string(1, c) + "\n";
            left += c;
        }
    }
    return text;
}

std::string tables() {
    std::vector<float> textEmb(static_cast<size_t>(50276 * width), 0.0f);
    // Rows 1 to 79 hold their own id in channel 1, covering every vocabulary id (at most 76) as
    // well as 44 and 45. Row 0 stays zero, which decode reads as no text.
    for (int64_t id = 1; id < 80; ++id) textEmb[static_cast<size_t>(id * width + 1)] = static_cast<float>(id);
    const std::vector<float> speechEmb(static_cast<size_t>(vocabulary * width), 0.0f);
    return safetensorsFile({{"text_emb", "F16", {50276, width}, float16Bytes(textEmb)},
                            {"speech_emb", "F16", {vocabulary, width}, float16Bytes(speechEmb)}});
}

std::string voice(const ChatterboxNanoToneModelOptions& options) {
    const int64_t prompt = options.promptTokens;
    std::vector<int32_t> tokens(static_cast<size_t>(prompt));
    // (7 i) mod 6561 keeps every prompt token within 0 to 6560; for example, i = 1000 gives 7000 -
    // 6561 = 439.
    for (int64_t i = 0; i < prompt; ++i) tokens[static_cast<size_t>(i)] = static_cast<int32_t>((7 * i) % 6561);
    std::vector<float> feat(static_cast<size_t>(2 * prompt * 80));
    // There are two feature frames per prompt token, each with 80 channels, and the values cycle
    // through 0, 0.25, ... up to 3.0.
    for (size_t i = 0; i < feat.size(); ++i) feat[i] = static_cast<float>(i % 13) * 0.25f;
    std::vector<float> embedding(192);
    for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 192.0f;
    // The conditioning rows are all zero. Their count is the same condRows that sets where text
    // starts in prefill and decode.
    const std::vector<float> cond(static_cast<size_t>(options.conditioningRows * width), 0.0f);
    std::string tokenBytes(tokens.size() * 4, '\0');
    // Copies the int32 tokens in host byte order as the raw bytes of the I32 tensor.
    std::memcpy(tokenBytes.data(), tokens.data(), tokenBytes.size());
    return safetensorsFile({{"t3_cond_emb", "F32", {1, options.conditioningRows, width}, float32Bytes(cond)},
                            {"prompt_feat", "F16", {1, 2 * prompt, 80}, float16Bytes(feat)},
                            {"prompt_token", "I32", {1, prompt}, tokenBytes},
                            {"embedding", "F32", {1, 192}, float32Bytes(embedding)}});
}

}  // namespace

// Checks the two added tokens first, then scans the vocabulary. A piece with no entry throws
// invalid_argument.
int64_t chatterboxNanoToneId(const std::string& piece) {
    if (piece == "[START]") return 44;
    if (piece == "[STOP]") return 45;
    for (const auto& [text, id] : vocabularyEntries()) {
        if (text == piece) return id;
    }
    throw std::invalid_argument("no tone id for " + piece);
}

void writeChatterboxNanoToneCapacity(const fs::path& folder, bool extended) {
    // extended doubles the capacity: a flow over 1000 tokens and a 2000-frame vocoder instead of
    // 500 and 1000. The file names carry these counts.
    const int64_t tokens = extended ? 1000 : 500;
    writeFlow(folder / ("FlowMean-N" + std::to_string(tokens) + "-fp16.mlmodelc"), tokens);
    writeVocoder(folder / ("HiFT-T" + std::to_string(2 * tokens) + "-fp16.mlmodelc"), 2 * tokens);
}

void writeChatterboxNanoToneModelSet(const fs::path& folder, const ChatterboxNanoToneModelOptions& options) {
    // The same conditioningRows value goes to prefill, decode and the voice, so all three agree on
    // where the text starts.
    writePrefill(folder / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", options.conditioningRows);
    writeDecode(folder / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", options.conditioningRows, options.babble);
    writeChatterboxNanoToneCapacity(folder, options.extended);
    writeFile(folder / "tables" / "tables.safetensors", tables());
    writeFile(folder / "tables" / "voice-default.safetensors", voice(options));
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so vocab.json lists the entries in the order
    // vocabularyEntries builds them.
    for (const auto& [text, id] : vocabularyEntries()) vocab[text] = id;
    writeFile(folder / "tokenizer" / "vocab.json", vocab.dump());
    writeFile(folder / "tokenizer" / "merges.txt", mergesText());
    // These ids match the ones chatterboxNanoToneId returns for the two added tokens.
    writeFile(folder / "tokenizer" / "added_tokens.json", R"({"[START]": 44, "[STOP]": 45})");
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

// Builds a benchmark decode with 12 layers of width 768, each attending with 12 heads of 64 over
// its fp16 caches. UniformWeights stores the weights as float16 when float16Weights is set.
void writeChatterboxNanoStandInDecode(const fs::path& bundle, int64_t ffnWidth, bool float16Weights) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    UniformWeights weights{writer};
    weights.float16 = float16Weights;
    const std::string stateType = tensor("fp16", {1, 12, context, 64});
    const std::string cacheType = tensor("fp32", {1, 12, context, 64});
    std::string states;
    std::string s;
    std::string x = "inputs_embeds";
    for (int64_t i = 0; i < 12; ++i) {
        const std::string l = "l" + std::to_string(i) + "_";
        states += ", state<" + stateType + "> kv_k_" + std::to_string(i) + ", state<" + stateType + "> kv_v_" +
                  std::to_string(i);
        // The query, key and value are each a width-by-width projection of the layer input x.
        for (const char* p : {"q", "k", "v"}) weights.project(s, {1, 1, width}, l + p, x, l + "w" + p, width, width);
        statement(s, tensor("fp32", {1, 1, 12, 64}), l + "q4", "reshape(shape = " + ints({1, 1, 12, 64}) + ", x = " + l + "q)");
        statement(s, tensor("fp32", {1, 12, 1, 64}), l + "qh", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "q4)");
        statement(s, stateType, l + "kc16", "read_state(input = kv_k_" + std::to_string(i) + ")");
        statement(s, stateType, l + "vc16", "read_state(input = kv_v_" + std::to_string(i) + ")");
        statement(s, cacheType, l + "kc", "cast(dtype = string(\"fp32\"), x = " + l + "kc16)");
        statement(s, cacheType, l + "vc", "cast(dtype = string(\"fp32\"), x = " + l + "vc16)");
        // Scores one query against all 1536 cached keys per head. The flag transposes the key
        // side, so [1, 12, 1, 64] times [1, 12, 1536, 64] gives [1, 12, 1, 1536].
        appendMatmul(s, {1, 12, 1, context}, l + "scores", l + "qh", l + "kc", true);
        // 0.125 is 1 / sqrt(64), the head width.
        statement(s, tensor("fp32", {1, 12, 1, context}), l + "scaled", "mul(x = " + l + "scores, y = fp32(0.125))");
        statement(s, tensor("fp32", {1, 12, 1, context}), l + "probs", "softmax(axis = int32(-1), x = " + l + "scaled)");
        appendMatmul(s, {1, 12, 1, 64}, l + "att", l + "probs", l + "vc");
        statement(s, tensor("fp32", {1, 1, 12, 64}), l + "att_t", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "att)");
        statement(s, tensor("fp32", {1, 1, width}), l + "att_flat", "reshape(shape = " + ints({1, 1, width}) + ", x = " + l + "att_t)");
        weights.project(s, {1, 1, width}, l + "o", l + "att_flat", l + "wo", width, width);
        // The new key and value would be written at cur_len; here they only join the residual.
        statement(s, tensor("fp32", {1, 1, width}), l + "kv", "add(x = " + l + "k, y = " + l + "v)");
        // Multiplying by zero lets the key and value projections feed the output while leaving its
        // values unchanged.
        statement(s, tensor("fp32", {1, 1, width}), l + "kv0", "mul(x = " + l + "kv, y = fp32(0))");
        statement(s, tensor("fp32", {1, 1, width}), l + "r1", "add(x = " + x + ", y = " + l + "o)");
        statement(s, tensor("fp32", {1, 1, width}), l + "r1k", "add(x = " + l + "r1, y = " + l + "kv0)");
        weights.project(s, {1, 1, ffnWidth}, l + "up", l + "r1k", l + "wup", width, ffnWidth);
        statement(s, tensor("fp32", {1, 1, ffnWidth}), l + "act", "relu(x = " + l + "up)");
        weights.project(s, {1, 1, width}, l + "down", l + "act", l + "wdown", ffnWidth, width);
        // Adds the feed-forward result to the residual; x then carries this into the next layer.
        statement(s, tensor("fp32", {1, 1, width}), l + "out", "add(x = " + l + "r1k, y = " + l + "down)");
        x = l + "out";
    }
    // The final projection maps the last layer's output to the 6563 logits.
    weights.project(s, {1, 1, vocabulary}, "logits", x, "wlogits", width, vocabulary);
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 1, 768]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s + "    } -> (logits);\n}\n";
    writer.write(program, true);
}

}  // namespace tessaphone::testing
