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
#include "tests/support/ToneModelGenerator.hpp"

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

const std::vector<std::string>& languages() {
    static const std::vector<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                   "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

constexpr const char* punctuation = ".,!?'-";

std::string float16Bytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 2, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        const auto half = static_cast<platform::Float16>(values[i]);
        std::memcpy(bytes.data() + 2 * i, &half, 2);
    }
    return bytes;
}

std::string int32Bytes(const std::vector<int32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string tensor(const std::string& type, const std::vector<int64_t>& shape) {
    std::string text = "tensor<" + type + ", [";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]>";
}

std::string ints(const std::vector<int64_t>& values) {
    std::string text = tensor("int32", {static_cast<int64_t>(values.size())}) + "([";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

/// fp32 one-hot [n] of where range(n) equals the fp32 [1] value `at`.
void oneHot(std::string& s, const std::string& name, int64_t n, const std::string& at) {
    statement(s, tensor("int32", {n}), name + "_range",
              "range_1d(end = int32(" + std::to_string(n) + "), start = int32(0), step = int32(1))");
    statement(s, tensor("fp32", {n}), name + "_rangef", "cast(dtype = string(\"fp32\"), x = " + name + "_range)");
    statement(s, tensor("bool", {n}), name + "_hit", "equal(x = " + name + "_rangef, y = " + at + ")");
    statement(s, tensor("fp32", {n}), name, "cast(dtype = string(\"fp32\"), x = " + name + "_hit)");
}

void writePrefill(const fs::path& bundle, int64_t condRows) {
    writeToneBundleMarker(bundle);
    std::string s;
    // Text position 1's id, from channel 1 of row 0.
    const std::string at = std::to_string(condRows + 1);
    statement(s, tensor("fp32", {1, 1, 1}), "first_id",
              "slice_by_index(begin = " + ints({0, condRows + 1, 1}) + ", end = " + ints({1, condRows + 2, 2}) +
                  ", x = inputs_embeds)");
    statement(s, tensor("fp32", {1}), "first_id_flat", "reshape(shape = " + ints({1}) + ", x = first_id)");
    statement(s, tensor("fp32", {1}), "first_token", "mul(x = first_id_flat, y = fp32(2))");
    oneHot(s, "first_hot", 8194, "first_token");
    statement(s, tensor("fp32", {8194}), "first_logits", "mul(x = first_hot, y = fp32(40))");
    statement(s, tensor("fp32", {1, 1, 8194}), "first_row", "reshape(shape = " + ints({1, 1, 8194}) + ", x = first_logits)");
    statement(s, tensor("fp32", {2, 1, 8194}), "logits", "tile(reps = " + ints({2, 1, 1}) + ", x = first_row)");
    // Attention one-hot at text position 0.
    oneHot(s, "align_hot", 1024, "fp32(" + std::to_string(condRows) + ")");
    statement(s, tensor("fp32", {1, 1, 1024}), "align_row", "reshape(shape = " + ints({1, 1, 1024}) + ", x = align_hot)");
    statement(s, tensor("fp32", {3, 2, 1024}), "align_attn", "tile(reps = " + ints({3, 2, 1}) + ", x = align_row)");
    // Layer 0, batch 0, head 0: channel 0 of position p holds channel 1 of input position p.
    statement(s, tensor("fp32", {1, 256, 1}), "ids",
              "slice_by_index(begin = " + ints({0, 0, 1}) + ", end = " + ints({1, 256, 2}) + ", x = inputs_embeds)");
    statement(s, tensor("fp16", {1, 256, 1}), "ids16", "cast(dtype = string(\"fp16\"), x = ids)");
    statement(s, tensor("fp16", {1, 1, 1, 256, 1}), "ids5", "reshape(shape = " + ints({1, 1, 1, 256, 1}) + ", x = ids16)");
    statement(s, tensor("fp16", {1, 2, 16, 1024, 64}), "layer0",
              "pad(constant_val = fp16(0), mode = string(\"constant\"), pad = " +
                  ints({0, 0, 0, 1, 0, 15, 0, 768, 0, 63}) + ", x = ids5)");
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

void writeDecode(const fs::path& bundle, int64_t condRows, bool babble) {
    writeToneBundleMarker(bundle);
    const std::string stateType = "tensor<fp16, [2, 16, 1024, 64]>";
    std::string states;
    for (int64_t i = 0; i < 30; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) states += ", state<" + stateType + "> " + kind + std::to_string(i);
    }
    std::string s;
    statement(s, tensor("fp32", {1, 1, 1}), "k3",
              "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 1}) + ", x = inputs_embeds)");
    statement(s, tensor("fp32", {1}), "k", "reshape(shape = " + ints({1}) + ", x = k3)");
    statement(s, stateType, "cache", "read_state(input = kv_k_0)");
    statement(s, tensor("fp16", {1, 1, 1024, 1}), "cache_ids",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 1, 1024, 1}) + ", x = cache)");
    statement(s, tensor("fp16", {1024}), "cache_flat16", "reshape(shape = " + ints({1024}) + ", x = cache_ids)");
    statement(s, tensor("fp32", {1024}), "cache_flat", "cast(dtype = string(\"fp32\"), x = cache_flat16)");
    statement(s, tensor("fp32", {1}), "next_pos", "add(x = k, y = fp32(" + std::to_string(condRows + 1) + "))");
    oneHot(s, "next_hot", 1024, "next_pos");
    statement(s, tensor("fp32", {1024}), "next_masked", "mul(x = next_hot, y = cache_flat)");
    statement(s, tensor("fp32", {1}), "next_id",
              "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(true), x = next_masked)");
    statement(s, tensor("fp32", {1}), "parity", "mod(x = k, y = fp32(2))");
    statement(s, tensor("fp32", {1}), "twice", "mul(x = next_id, y = fp32(2))");
    statement(s, tensor("fp32", {1}), "speech", "add(x = twice, y = parity)");
    std::string target = "speech";
    if (!babble) {
        statement(s, tensor("bool", {1}), "is_stop", "equal(x = next_id, y = fp32(0))");
        statement(s, tensor("fp32", {1}), "target", "select(a = fp32(6562), b = speech, cond = is_stop)");
        target = "target";
    }
    oneHot(s, "token_hot", 8194, target);
    statement(s, tensor("fp32", {8194}), "cond_logits", "mul(x = token_hot, y = fp32(40))");
    statement(s, tensor("fp32", {8194}), "uncond_logits", "mul(x = token_hot, y = fp32(0))");
    statement(s, tensor("fp32", {16388}), "both", "concat(axis = int32(0), interleave = bool(false), values = (cond_logits, uncond_logits))");
    statement(s, tensor("fp32", {2, 1, 8194}), "logits", "reshape(shape = " + ints({2, 1, 8194}) + ", x = both)");
    statement(s, tensor("fp32", {1}), "here", "add(x = k, y = fp32(" + std::to_string(condRows) + "))");
    oneHot(s, "align_hot", 1024, "here");
    statement(s, tensor("fp32", {1, 1, 1024}), "align_row", "reshape(shape = " + ints({1, 1, 1024}) + ", x = align_hot)");
    statement(s, tensor("fp32", {3, 1, 1024}), "align_attn", "tile(reps = " + ints({3, 1, 1}) + ", x = align_row)");
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2, 1, 1024]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s +
                                "    } -> (logits, align_attn);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

void writeFlow(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    std::string s;
    statement(s, tensor("int32", {1, 500}), "bands", "floor_div(x = tokens, y = int32(2))");
    statement(s, tensor("int32", {500, 1}), "bands_col", "reshape(shape = " + ints({500, 1}) + ", x = bands)");
    statement(s, tensor("int32", {500, 2}), "bands_twice", "tile(reps = " + ints({1, 2}) + ", x = bands_col)");
    statement(s, tensor("int32", {1, 1000}), "frame_bands", "reshape(shape = " + ints({1, 1000}) + ", x = bands_twice)");
    statement(s, tensor("int32", {80}), "channels", "range_1d(end = int32(80), start = int32(0), step = int32(1))");
    statement(s, tensor("int32", {80, 1}), "channel_col", "reshape(shape = " + ints({80, 1}) + ", x = channels)");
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

void writeVocoder(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::vector<float> tones(80 * 480);
    for (int64_t c = 0; c < 80; ++c) {
        for (int64_t j = 0; j < 480; ++j) {
            tones[static_cast<size_t>(c * 480 + j)] =
                0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(chatterboxToneBin(c) * j) / 480.0));
        }
    }
    const uint64_t offset = writer.addFloat32(tones);
    std::string s;
    s += "        " + tensor("fp32", {80, 480}) + " tones = const()[name = string(\"tones\"), val = " +
         MlBundleWriter::blobValue(tensor("fp32", {80, 480}), offset) + "];\n";
    statement(s, tensor("fp32", {80, 1000}), "mel_flat", "reshape(shape = " + ints({80, 1000}) + ", x = mel)");
    statement(s, tensor("fp32", {1000, 480}), "frames",
              "matmul(transpose_x = bool(true), transpose_y = bool(false), x = mel_flat, y = tones)");
    statement(s, tensor("fp32", {1, 480000}), "audio", "reshape(shape = " + ints({1, 480000}) + ", x = frames)");
    const std::string parameters =
        "tensor<fp32, [1, 80, 1000]> mel, tensor<fp32, [1, 9, 1]> phase_vec, tensor<fp32, [1, 9, 480000]> noise";
    writer.write(toneProgram(parameters, s, "audio"), true);
    writeMinimalMlMetadata(bundle,
                           {{"mel", "Float32", {1, 80, 1000}}, {"phase_vec", "Float32", {1, 9, 1}},
                            {"noise", "Float32", {1, 9, 480000}}},
                           {{"audio", "Float32", {1, 480000}}});
}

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
    if (character >= 'a' && character <= 'z') return 3 + (character - 'a');
    if (character == ' ') return 2;
    const char* found = std::strchr(punctuation, character);
    if (found == nullptr || character == '\0') throw std::invalid_argument("no tone id for this character");
    return 29 + (found - punctuation);
}

int64_t chatterboxToneLanguageId(const std::string& code) {
    for (size_t i = 0; i < languages().size(); ++i) {
        if (languages()[i] == code) return 35 + static_cast<int64_t>(i);
    }
    throw std::invalid_argument("no tone id for language " + code);
}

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

std::string chatterboxToneVoice(const ChatterboxToneModelOptions& options) {
    const int64_t prompt = options.promptTokens;
    std::vector<int32_t> tokens(static_cast<size_t>(prompt));
    for (int64_t i = 0; i < prompt; ++i) tokens[static_cast<size_t>(i)] = static_cast<int32_t>((7 * i) % 6561);
    if (options.firstPromptToken && prompt > 0) tokens[0] = *options.firstPromptToken;
    std::vector<float> feat(static_cast<size_t>(2 * prompt * 80));
    for (size_t i = 0; i < feat.size(); ++i) feat[i] = static_cast<float>(i % 13) * 0.25f;
    std::vector<float> embedding(192);
    for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 192.0f;
    const std::vector<float> cond(static_cast<size_t>(options.conditioningRows * 1024), 0.0f);
    return safetensorsFile({{"t3_cond_emb", "F32", {1, options.conditioningRows, 1024}, float32Bytes(cond)},
                            {"prompt_feat", "F16", {1, 2 * prompt, 80}, float16Bytes(feat)},
                            {"prompt_token", "I32", {1, prompt}, int32Bytes(tokens)},
                            {"embedding", "F32", {1, 192}, float32Bytes(embedding)}});
}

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

void writeChatterboxStandInDecode(const fs::path& bundle, int64_t ffnWidth) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto weight = [&](std::string& s, const std::string& name, int64_t rows, int64_t cols) {
        std::vector<float> values(static_cast<size_t>(rows * cols));
        const float scale = 1.0f / std::sqrt(static_cast<float>(rows));
        for (float& v : values) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            v = (static_cast<float>(seed >> 40) / 16777216.0f - 0.5f) * 2.0f * scale;
        }
        const std::string type = tensor("fp32", {rows, cols});
        s += "        " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
             MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
        return name;
    };
    auto matmul = [](std::string& s, const std::vector<int64_t>& shape, const std::string& name, const std::string& x,
                     const std::string& y, bool transposeY = false) {
        statement(s, tensor("fp32", shape), name,
                  "matmul(transpose_x = bool(false), transpose_y = bool(" + std::string(transposeY ? "true" : "false") +
                      "), x = " + x + ", y = " + y + ")");
    };
    const std::string stateType = "tensor<fp16, [2, 16, 1024, 64]>";
    std::string states;
    std::string s;
    std::string x = "inputs_embeds";
    for (int64_t i = 0; i < 30; ++i) {
        const std::string l = "l" + std::to_string(i) + "_";
        states += ", state<" + stateType + "> kv_k_" + std::to_string(i) + ", state<" + stateType + "> kv_v_" +
                  std::to_string(i);
        matmul(s, {2, 1, 1024}, l + "q", x, weight(s, l + "wq", 1024, 1024));
        matmul(s, {2, 1, 1024}, l + "k", x, weight(s, l + "wk", 1024, 1024));
        matmul(s, {2, 1, 1024}, l + "v", x, weight(s, l + "wv", 1024, 1024));
        statement(s, tensor("fp32", {2, 1, 16, 64}), l + "q4", "reshape(shape = " + ints({2, 1, 16, 64}) + ", x = " + l + "q)");
        statement(s, tensor("fp32", {2, 16, 1, 64}), l + "qh", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "q4)");
        statement(s, stateType, l + "kc16", "read_state(input = kv_k_" + std::to_string(i) + ")");
        statement(s, stateType, l + "vc16", "read_state(input = kv_v_" + std::to_string(i) + ")");
        statement(s, tensor("fp32", {2, 16, 1024, 64}), l + "kc", "cast(dtype = string(\"fp32\"), x = " + l + "kc16)");
        statement(s, tensor("fp32", {2, 16, 1024, 64}), l + "vc", "cast(dtype = string(\"fp32\"), x = " + l + "vc16)");
        matmul(s, {2, 16, 1, 1024}, l + "scores", l + "qh", l + "kc", true);
        statement(s, tensor("fp32", {2, 16, 1, 1024}), l + "scaled", "mul(x = " + l + "scores, y = fp32(0.125))");
        statement(s, tensor("fp32", {2, 16, 1, 1024}), l + "probs", "softmax(axis = int32(-1), x = " + l + "scaled)");
        matmul(s, {2, 16, 1, 64}, l + "att", l + "probs", l + "vc");
        statement(s, tensor("fp32", {2, 1, 16, 64}), l + "att_t", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + l + "att)");
        statement(s, tensor("fp32", {2, 1, 1024}), l + "att_flat", "reshape(shape = " + ints({2, 1, 1024}) + ", x = " + l + "att_t)");
        matmul(s, {2, 1, 1024}, l + "o", l + "att_flat", weight(s, l + "wo", 1024, 1024));
        // The new key and value would be written at cur_len; here they only join the residual.
        statement(s, tensor("fp32", {2, 1, 1024}), l + "kv", "add(x = " + l + "k, y = " + l + "v)");
        statement(s, tensor("fp32", {2, 1, 1024}), l + "kv0", "mul(x = " + l + "kv, y = fp32(0))");
        statement(s, tensor("fp32", {2, 1, 1024}), l + "r1", "add(x = " + x + ", y = " + l + "o)");
        statement(s, tensor("fp32", {2, 1, 1024}), l + "r1k", "add(x = " + l + "r1, y = " + l + "kv0)");
        matmul(s, {2, 1, ffnWidth}, l + "up", l + "r1k", weight(s, l + "wup", 1024, ffnWidth));
        statement(s, tensor("fp32", {2, 1, ffnWidth}), l + "act", "relu(x = " + l + "up)");
        matmul(s, {2, 1, 1024}, l + "down", l + "act", weight(s, l + "wdown", ffnWidth, 1024));
        statement(s, tensor("fp32", {2, 1, 1024}), l + "out", "add(x = " + l + "r1k, y = " + l + "down)");
        x = l + "out";
    }
    matmul(s, {2, 1, 8194}, "logits", x, weight(s, "wlogits", 1024, 8194));
    statement(s, tensor("fp32", {1, 3, 1, 1024}), "align_heads",
              "slice_by_index(begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, 3, 1, 1024}) + ", x = l0_probs)");
    statement(s, tensor("fp32", {3, 1, 1024}), "align_attn", "reshape(shape = " + ints({3, 1, 1024}) + ", x = align_heads)");
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2, 1, 1024]> inputs_embeds, "
                                "tensor<int32, [1]> cur_len" + states + ") {\n" + s +
                                "    } -> (logits, align_attn);\n}\n";
    writer.write(program, true);
}

}  // namespace tessaphone::testing
