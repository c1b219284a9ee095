// The Cohere encoder-decoder family's tone model set.

#include <cmath>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// The encoder's input is 128 mel bands by 3500 frames; the decoder and encoder_hidden_states
// declare 438 encoder frames, which the encoder's transposed output must match.
constexpr int64_t melBands = 128;
constexpr int64_t melFrames = 3500;
constexpr int64_t encoderFrames = 438;
// The tone decoder's logits span this many ids. Every piece id 1000 + i and the end token 3 must
// fall below it, or one_hot finds no lane for them.
constexpr int64_t vocabSize = 16384;
constexpr int64_t heads = 8;
constexpr int64_t headWidth = 128;
constexpr int64_t layers = 8;
// Alphabet symbol i gets vocabulary id 1000 + i, and the decoder adds this base to its argmax
// band. For example, band 5 gives piece id 1005.
constexpr int64_t pieceBaseId = 1000;
// The decoder subtracts this prompt length from its marker count to pick which onset event a step
// asks for.
constexpr int64_t promptLength = 10;

std::vector<std::string> cacheNames() {
    std::vector<std::string> names;
    for (int64_t i = 0; i < layers; ++i) {
        names.push_back("k_cache_" + std::to_string(i));
        names.push_back("v_cache_" + std::to_string(i));
    }
    return names;
}

}  // namespace

// Maps an alphabet index to its vocabulary id. For example, symbol 0 maps to 1000.
int64_t cohereTonePieceId(size_t symbol) { return pieceBaseId + static_cast<int64_t>(symbol); }

// Gives the value the tone decoder writes into each cache's current slot. k_cache_0 gets 1.0,
// which serves as the per-slot marker the decoder counts. v_cache_7 gets 0.0 because it holds the
// fed token instead.
float cohereToneCacheConstant(std::string_view name) {
    if (name == "k_cache_0") return 1.0f;
    if (name == "v_cache_7") return 0.0f;
    // Reads the layer from the last character only, so this holds for single-digit layers, 0 to 7
    // here.
    const float layer = static_cast<float>(name.back() - '0');
    // Keys get (layer + 1) / 8 and values get its negative. For example, k_cache_3 gets 0.5,
    // v_cache_3 gets -0.5, and k_cache_7 gets 1.0, the same value as k_cache_0.
    return name.front() == 'k' ? (layer + 1) / 8.0f : -(layer + 1) / 8.0f;
}

// Builds the encoder bundle. appendToneEncoder turns input_features into "onset", which is
// transposed so each of the 438 frames carries one value per alphabet symbol (d = alphabet size).
void writeCohereToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet) {
    const auto d = static_cast<int64_t>(alphabet.size());
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneEncoder(s, writer, alphabet, {.melBands = melBands, .melFrames = melFrames}, "input_features", "onset");
    // Swaps the last two axes so the frames come before the symbols, the layout the decoder reads
    // as encoder_hidden_states [1, S, d].
    statement(s, fp32({1, encoderFrames, d}), "hidden_states", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = onset)");
    // feature_length is declared as an input, but none of the statements here read it.
    writer.write(toneProgram(fp32({1, melBands, melFrames}) + " input_features, " + int32({1}) + " feature_length", s,
                             "hidden_states"));
    writeMinimalMlMetadata(bundle, {{"input_features", "Float32", {1, melBands, melFrames}}, {"feature_length", "Int32", {1}}},
                           {{"hidden_states", "Float32", {1, encoderFrames, d}}});
    writeToneBundleMarker(bundle);
}

// Builds a tone decoder whose logits follow from its inputs. A correctly sized attention mask and
// an onset crossing give piece 1000 + band; otherwise it emits the end token 3. Each call rewrites
// slot position_id of every cache. staticMask fixes attention_mask at L slots; otherwise its last
// axis is flexible up to L.
void writeCohereToneDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t cacheSlots,
                            bool staticMask) {
    const auto d = static_cast<int64_t>(alphabet.size());
    const int64_t L = cacheSlots;
    const auto S = encoderFrames;
    const std::string maskDims = staticMask ? toneShapeText({1, 1, 1, L}) : "[1, 1, 1, ?]";
    MlBundleWriter writer(bundle);
    std::string s;

    // The slot this step writes, and what stays.
    statement(s, int32({1}), "position", "reshape(shape = tensor<int32, [1]>([1]), x = position_id)");
    // slots 0..L-1 compared with position form a one-hot. If position_id lies outside that range,
    // no slot is written and every cache passes through unchanged.
    statement(s, int32({L}), "slots", "range_1d(end = int32(" + std::to_string(L) + "), start = int32(0), step = int32(1))");
    statement(s, "tensor<bool, " + toneShapeText({L}) + ">", "at_position", "equal(x = slots, y = position)");
    statement(s, fp32({L}), "slot_hot", "cast(dtype = string(\"fp32\"), x = at_position)");
    statement(s, fp32({1, 1, L, 1}), "write", "reshape(shape = tensor<int32, [4]>(" + toneShapeText({1, 1, L, 1}) + "), x = slot_hot)");
    // keep = 1 - write zeroes the current slot before the new value is added, so a stale value
    // there never leaks into the sum.
    statement(s, fp32({1, 1, L, 1}), "write_negated", "mul(x = write, y = fp32(-1))");
    statement(s, fp32({1, 1, L, 1}), "keep", "add(x = write_negated, y = fp32(1))");

    // The fed token as two one-hots: id / 128 in head 0, id % 128 in head 1.
    statement(s, int32({1}), "token", "reshape(shape = tensor<int32, [1]>([1]), x = input_id)");
    // Splits the token id into two parts below 128 each: for example, 1005 gives high 7 and low
    // 109. Ids of 16384 or more have no high lane and leave head 0 empty.
    statement(s, int32({1}), "token_high", "floor_div(x = token, y = int32(128))");
    statement(s, int32({1}), "token_low", "mod(x = token, y = int32(128))");
    statement(s, int32({headWidth}), "lanes", "range_1d(end = int32(128), start = int32(0), step = int32(1))");
    for (const std::string part : {"high", "low"}) {
        statement(s, "tensor<bool, [128]>", part + "_hit", "equal(x = lanes, y = token_" + part + ")");
        statement(s, fp32({headWidth}), part + "_hot", "cast(dtype = string(\"fp32\"), x = " + part + "_hit)");
        statement(s, fp32({1, headWidth}), part + "_row", "reshape(shape = tensor<int32, [2]>([1, 128]), x = " + part + "_hot)");
    }
    // Heads 2 to 7 of the token slot stay zero. Only v_cache_7 stores this token picture.
    const std::vector<float> zeros(static_cast<size_t>((heads - 2) * headWidth), 0.0f);
    constant(s, writer, fp32({heads - 2, headWidth}), "zero_rows", zeros);
    statement(s, fp32({heads, headWidth}), "token_rows",
              "concat(axis = int32(0), interleave = bool(false), values = (high_row, low_row, zero_rows))");
    statement(s, fp32({1, heads, 1, headWidth}), "token_slot",
              "reshape(shape = tensor<int32, [4]>(" + toneShapeText({1, heads, 1, headWidth}) + "), x = token_rows)");

    // Every cache: the slot rewritten, the rest kept.
    const auto cacheType32 = fp32({1, heads, L, headWidth});
    std::string results = "logits";
    // The new value has shape [1, 1, L, 1] and is broadcast over every head and lane of the slot.
    // Each output is cast to float16, so kept values pass through float16 on every step.
    for (const auto& name : cacheNames()) {
        statement(s, cacheType32, name + "_f", "cast(dtype = string(\"fp32\"), x = " + name + ")");
        statement(s, cacheType32, name + "_kept", "mul(x = " + name + "_f, y = keep)");
        // v_cache_7 records the fed token ids slot by slot, so a test can read back which tokens
        // the engine fed and in what order.
        if (name == "v_cache_7") {
            statement(s, cacheType32, name + "_new", "mul(x = write, y = token_slot)");
        } else {
            char value[32];
            std::snprintf(value, sizeof value, "%.6f", static_cast<double>(cohereToneCacheConstant(name)));
            statement(s, fp32({1, 1, L, 1}), name + "_new", "mul(x = write, y = fp32(" + std::string(value) + "))");
        }
        statement(s, cacheType32, name + "_sum", "add(x = " + name + "_kept, y = " + name + "_new)");
        statement(s, fp16({1, heads, L, headWidth}), name + "_out", "cast(dtype = string(\"fp16\"), x = " + name + "_sum)");
        results += ", " + name + "_out";
    }

    // The event this step asks for: markers in the cache minus the prompt.
    statement(s, fp32({1, 1, L, 1}), "markers",
              "slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>(" + toneShapeText({1, 1, L, 1}) +
                  "), x = k_cache_0_sum)");
    statement(s, fp32({1, 1, 1, 1}), "marker_sum",
              "reduce_sum(axes = tensor<int32, [4]>([0, 1, 2, 3]), keep_dims = bool(true), x = markers)");
    statement(s, fp32({1}), "marker_count", "reshape(shape = tensor<int32, [1]>([1]), x = marker_sum)");
    // The target is marker_count - 9.5. For example, if slots 0 to 9 are written and position 9 is
    // fed, the target is 0.5, the first onset. At position 10 it is 1.5, the second.
    statement(s, fp32({1}), "event_target",
              "add(x = marker_count, y = fp32(" + std::to_string(0.5 - static_cast<double>(promptLength)) + "))");

    // The self-attention mask must open exactly the slots up to this one.
    statement(s, "tensor<fp32, " + maskDims + ">", "mask_f", "cast(dtype = string(\"fp32\"), x = attention_mask)");
    // A mask entry counts as open when it exceeds -1, so entries of 0 open a slot and large
    // negative entries close it.
    statement(s, "tensor<bool, " + maskDims + ">", "mask_open_hit", "greater(x = mask_f, y = fp32(-1))");
    statement(s, "tensor<fp32, " + maskDims + ">", "mask_open", "cast(dtype = string(\"fp32\"), x = mask_open_hit)");
    statement(s, fp32({1, 1, 1, 1}), "open_sum",
              "reduce_sum(axes = tensor<int32, [4]>([0, 1, 2, 3]), keep_dims = bool(true), x = mask_open)");
    statement(s, fp32({1}), "open_count", "reshape(shape = tensor<int32, [1]>([1]), x = open_sum)");
    statement(s, fp32({1}), "position_f", "cast(dtype = string(\"fp32\"), x = position)");
    statement(s, fp32({1}), "expected_open", "add(x = position_f, y = fp32(1))");
    // mask_ok is 1 only when exactly position + 1 entries are open. The count alone does not check
    // which entries they are, so a wrong count turns the step into the end token.
    statement(s, "tensor<bool, [1]>", "mask_right", "equal(x = open_count, y = expected_open)");
    statement(s, fp32({1}), "mask_ok", "cast(dtype = string(\"fp32\"), x = mask_right)");

    // Cross-attention over the open frames: where the accumulated onsets pass the target.
    statement(s, fp32({1, 1, 1, S}), "cross_f", "cast(dtype = string(\"fp32\"), x = cross_attention_mask)");
    statement(s, fp32({1, S, 1}), "cross_column", "reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, S, 1}) + "), x = cross_f)");
    statement(s, "tensor<bool, " + toneShapeText({1, S, 1}) + ">", "frame_open_hit", "greater(x = cross_column, y = fp32(-1))");
    statement(s, fp32({1, S, 1}), "frame_open", "cast(dtype = string(\"fp32\"), x = frame_open_hit)");
    statement(s, fp32({1, S, d}), "hidden_open", "mul(x = encoder_hidden_states, y = frame_open)");
    // A frame's strength is the sum of its onsets over all symbols.
    statement(s, fp32({1, S}), "strength", "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(false), x = hidden_open)");
    statement(s, fp32({1, S}), "total", "cumsum(axis = int32(1), exclusive = bool(false), reverse = bool(false), x = strength)");
    // total is the inclusive running sum and before the exclusive one. For strengths 0, 1, 0, 1
    // and a target of 1.5, total is 0, 1, 1, 2 and before is 0, 0, 1, 1.
    statement(s, fp32({1, S}), "before", "sub(x = total, y = strength)");
    statement(s, "tensor<bool, " + toneShapeText({1, S}) + ">", "reached_hit", "greater_equal(x = total, y = event_target)");
    statement(s, "tensor<bool, " + toneShapeText({1, S}) + ">", "reached_before_hit", "greater_equal(x = before, y = event_target)");
    statement(s, fp32({1, S}), "reached", "cast(dtype = string(\"fp32\"), x = reached_hit)");
    statement(s, fp32({1, S}), "reached_before", "cast(dtype = string(\"fp32\"), x = reached_before_hit)");
    // crossing is 1 where total has reached the target but before has not. In the example above,
    // that is frame 3 only.
    statement(s, fp32({1, S}), "crossing", "sub(x = reached, y = reached_before)");
    // found counts crossing frames. It is 0 when the open onsets never reach the target, which
    // sends the step to the end token.
    statement(s, fp32({1}), "found", "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = crossing)");
    statement(s, fp32({S, d}), "hidden_rows", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({S, d}) + "), x = hidden_open)");
    // The crossing row picks that frame's onset vector. Its argmax over symbols becomes the band,
    // and the band becomes the piece id.
    statement(s, fp32({1, d}), "band_scores", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = crossing, y = hidden_rows)");
    statement(s, int32({1}), "band", "reduce_argmax(axis = int32(1), keep_dims = bool(false), x = band_scores)");
    statement(s, int32({1}), "piece_id", "add(x = band, y = int32(" + std::to_string(pieceBaseId) + "))");

    // Logits: the piece at 20 when the step is sound, else the end token at 10; the rest at -10.
    const std::string hot = "one_hot(axis = int32(-1), off_value = fp32(0), on_value = fp32(1), one_hot_vector_size = int32(" +
                            std::to_string(vocabSize) + "), ";
    statement(s, fp32({1, vocabSize}), "piece_hot", hot + "indices = piece_id)");
    statement(s, fp32({1, vocabSize}), "end_hot", hot + "indices = tensor<int32, [1]>([3]))");
    // gate is found × mask_ok. With gate 1, piece_weight is 30 and end_weight is 0; with gate 0,
    // they are 0 and 20.
    statement(s, fp32({1}), "gate", "mul(x = found, y = mask_ok)");
    statement(s, fp32({1}), "piece_weight", "mul(x = gate, y = fp32(30))");
    statement(s, fp32({1}), "gate_negated", "mul(x = gate, y = fp32(-20))");
    statement(s, fp32({1}), "end_weight", "add(x = gate_negated, y = fp32(20))");
    statement(s, fp32({1, vocabSize}), "piece_scores", "mul(x = piece_hot, y = piece_weight)");
    statement(s, fp32({1, vocabSize}), "end_scores", "mul(x = end_hot, y = end_weight)");
    statement(s, fp32({1, vocabSize}), "scores", "add(x = piece_scores, y = end_scores)");
    // The shift of -10 puts the piece at 20 and everything else at -10 when the gate is open. When
    // the gate is closed, the end token 3 sits at 10 and the rest at -10.
    statement(s, fp32({1, vocabSize}), "shifted", "add(x = scores, y = fp32(-10))");
    statement(s, fp32({1, 1, vocabSize}), "logits",
              "reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, 1, vocabSize}) + "), x = shifted)");

    // The declared parameter types must match the metadata features below: integer ids, float32
    // encoder states, and float16 masks and caches.
    std::string parameters = int32({1, 1}) + " input_id, " + int32({1, 1}) + " position_id, " + fp32({1, S, d}) +
                             " encoder_hidden_states, " + fp16({1, 1, 1, S}) + " cross_attention_mask, tensor<fp16, " +
                             maskDims + "> attention_mask";
    std::vector<MlFeature> inputs{{"input_id", "Int32", {1, 1}},
                                  {"position_id", "Int32", {1, 1}},
                                  {"encoder_hidden_states", "Float32", {1, S, d}},
                                  {"cross_attention_mask", "Float16", {1, 1, 1, S}},
                                  {"attention_mask", "Float16", {1, 1, 1, staticMask ? L : 1}}};
    std::vector<MlFeature> outputs{{"logits", "Float32", {1, 1, vocabSize}}};
    for (const auto& name : cacheNames()) {
        parameters += ", " + fp16({1, heads, L, headWidth}) + " " + name;
        inputs.push_back({name, "Float16", {1, heads, L, headWidth}});
        outputs.push_back({name + "_out", "Float16", {1, heads, L, headWidth}});
    }
    writer.write(toneProgram(parameters, s, results));
    writeMinimalMlMetadata(bundle, inputs, outputs);
    // Only the flexible variant records a shape range, letting the mask's last axis run from 1 to
    // L.
    if (!staticMask) markInputFlexible(bundle, "attention_mask", "shapeRange", "[[1, 1], [1, 1], [1, 1], [1, " + std::to_string(L) + "]]");
    writeToneBundleMarker(bundle);
}

// Writes one encoder plus one decoder per variant into folder. "v1" takes the unsuffixed file name
// with a flexible mask; every other variant gets its name as a suffix and a static mask of
// options.cacheSlots.
void writeCohereToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CohereToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    writeCohereToneEncoder(folder / "cohere_encoder.mlmodelc", alphabet);
    for (const auto& variant : options.variants) {
        const std::string file = variant == "v1" ? "cohere_decoder_cache_external.mlmodelc"
                                                 : "cohere_decoder_cache_external_" + variant + ".mlmodelc";
        writeCohereToneDecoder(folder / file, alphabet, options.cacheSlots, variant != "v1");
    }
    // The special tokens keep fixed ids. Token 3 is the end token the tone decoder scores when a
    // step is not sound.
    nlohmann::ordered_json vocabulary = {
        {"0", "<unk>"},           {"1", "<|nospeech|>"},     {"2", "<pad>"},          {"3", "<|endoftext|>"},
        {"4", "<|startoftranscript|>"}, {"5", "<|pnc|>"},    {"7", "<|startofcontext|>"}, {"9", "<|noitn|>"},
        {"11", "<|notimestamp|>"}, {"13", "<|nodiarize|>"}, {"16", "<|emo:undefined|>"}, {"62", "<|en|>"},
        {"110", "<|ko|>"},        {"13764", "<|wordboundary|>"}};
    // Adds each alphabet piece at 1000 + i. ordered_json keeps insertion order, and an id equal to
    // an existing key replaces that entry.
    for (size_t i = 0; i < alphabet.size(); ++i) vocabulary[std::to_string(cohereTonePieceId(i))] = alphabet.piece(i);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}


// Builds a decoder with the same inputs and outputs but random float16 weights, at width 1024,
// encoder width 1280 and 8 layers. Each call writes the current key and value into every cache
// slot at position_id and attends over all L slots.
void writeCohereStandInDecoder(const std::filesystem::path& bundle, int64_t cacheSlots, uint32_t seed) {
    constexpr int64_t width = 1024;
    constexpr int64_t encoderWidth = 1280;
    constexpr int64_t feedForward = 4096;
    const int64_t L = cacheSlots;
    const auto S = encoderFrames;
    MlBundleWriter writer(bundle);
    // All weights come from one generator in call order, so the seed fixes them. Reordering or
    // adding weight() calls changes every later value.
    std::mt19937 random(seed);
    std::string s;
    const auto weight = [&](const std::string& name, int64_t rows, int64_t columns, bool zeroEndRow = false) {
        // Values are uniform in ±1/sqrt(columns). For example, 1024 columns give ±0.03125.
        const float bound = 1.0f / std::sqrt(static_cast<float>(columns));
        std::uniform_real_distribution<float> value(-bound, bound);
        std::vector<float> values(static_cast<size_t>(rows * columns));
        for (auto& v : values) v = value(random);
        // Zeroes row 3. With no bias in linear, token 3, the end token, always scores exactly 0 in
        // the output layer.
        if (zeroEndRow) std::fill_n(values.begin() + 3 * columns, columns, 0.0f);
        const auto type = "tensor<fp16, " + toneShapeText({rows, columns}) + ">";
        s += "        " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
             MlBundleWriter::blobValue(type, writer.addFloat16(values)) + "];\n";
    };
    // Turns [rows, 1024] into [1, 8, rows, 128] by splitting the width into heads and moving the
    // head axis to the front.
    const auto heads4 = [&](const std::string& flat, const std::string& name, int64_t rows) {
        statement(s, fp16({rows, heads, headWidth}), name + "_split",
                  "reshape(shape = tensor<int32, [3]>(" + toneShapeText({rows, heads, headWidth}) + "), x = " + flat + ")");
        statement(s, fp16({heads, rows, headWidth}), name + "_t", "transpose(perm = tensor<int32, [3]>([1, 0, 2]), x = " + name + "_split)");
        statement(s, fp16({1, heads, rows, headWidth}), name,
                  "reshape(shape = tensor<int32, [4]>(" + toneShapeText({1, heads, rows, headWidth}) + "), x = " + name + "_t)");
    };
    const auto attend = [&](const std::string& p, const std::string& q, const std::string& k, const std::string& v,
                            const std::string& mask, int64_t keys) {
        statement(s, fp16({1, heads, 1, keys}), p + "_scores",
                  "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
        // 0.08838835 is 1/sqrt(128), the head width. The mask is added before softmax, so closed
        // keys need large negative entries.
        statement(s, fp16({1, heads, 1, keys}), p + "_scaled", "mul(x = " + p + "_scores, y = fp16(0.08838835))");
        statement(s, fp16({1, heads, 1, keys}), p + "_masked", "add(x = " + p + "_scaled, y = " + mask + ")");
        statement(s, fp16({1, heads, 1, keys}), p + "_weights", "softmax(axis = int32(-1), x = " + p + "_masked)");
        statement(s, fp16({1, heads, 1, headWidth}), p + "_context",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p + "_weights, y = " + v + ")");
        // Flattening [1, 8, 1, 128] lays the heads side by side into the 1024 width for the output
        // projection.
        statement(s, fp16({1, width}), p + "_flat", "reshape(shape = tensor<int32, [2]>([1, 1024]), x = " + p + "_context)");
    };

    weight("embedding", vocabSize, width);
    statement(s, int32({1}), "token", "reshape(shape = tensor<int32, [1]>([1]), x = input_id)");
    // gather picks the token's row of the random embedding, which serves as the layer input h0.
    statement(s, fp16({1, width}), "h0", "gather(axis = int32(0), indices = token, x = embedding)");
    statement(s, int32({1}), "position", "reshape(shape = tensor<int32, [1]>([1]), x = position_id)");
    statement(s, int32({L}), "slots", "range_1d(end = int32(" + std::to_string(L) + "), start = int32(0), step = int32(1))");
    statement(s, "tensor<bool, " + toneShapeText({L}) + ">", "at_position", "equal(x = slots, y = position)");
    statement(s, fp16({L}), "slot_hot", "cast(dtype = string(\"fp16\"), x = at_position)");
    statement(s, fp16({1, 1, L, 1}), "write", "reshape(shape = tensor<int32, [4]>(" + toneShapeText({1, 1, L, 1}) + "), x = slot_hot)");
    statement(s, fp16({1, 1, L, 1}), "write_negated", "mul(x = write, y = fp16(-1))");
    statement(s, fp16({1, 1, L, 1}), "keep", "add(x = write_negated, y = fp16(1))");
    // The encoder states are cast to float16 once and shared by every layer's cross-attention keys
    // and values.
    statement(s, fp16({1, S, encoderWidth}), "encoder_half", "cast(dtype = string(\"fp16\"), x = encoder_hidden_states)");
    statement(s, fp16({S, encoderWidth}), "encoder_rows",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({S, encoderWidth}) + "), x = encoder_half)");

    std::string results = "logits";
    std::string h = "h0";
    for (int64_t layer = 0; layer < layers; ++layer) {
        const std::string p = "l" + std::to_string(layer) + "_";
        const std::string index = std::to_string(layer);
        // The order of these weight calls is part of what the seed reproduces.
        for (const std::string part : {"q", "k", "v", "o", "cq", "co"}) weight(p + part + "_w", width, width);
        weight(p + "ck_w", width, encoderWidth);
        weight(p + "cv_w", width, encoderWidth);
        weight(p + "up_w", feedForward, width);
        weight(p + "down_w", width, feedForward);
        for (const std::string part : {"q", "k", "v"}) {
            statement(s, fp16({1, width}), p + part, "linear(weight = " + p + part + "_w, x = " + h + ")");
            heads4(p + part, p + part + "_heads", 1);
        }
        // Writes this step's key and value heads into the slot, the same way as the tone decoder,
        // before self-attention reads the caches. The current token therefore attends to itself.
        for (const std::string side : {"k", "v"}) {
            const std::string cache = side + "_cache_" + index;
            statement(s, fp16({1, heads, L, headWidth}), cache + "_kept", "mul(x = " + cache + ", y = keep)");
            statement(s, fp16({1, heads, L, headWidth}), cache + "_new", "mul(x = write, y = " + p + side + "_heads)");
            statement(s, fp16({1, heads, L, headWidth}), cache + "_out", "add(x = " + cache + "_kept, y = " + cache + "_new)");
            results += ", " + cache + "_out";
        }
        // Attends over the updated caches with the L-wide additive attention_mask.
        attend(p + "self", p + "q_heads", "k_cache_" + index + "_out", "v_cache_" + index + "_out", "attention_mask", L);
        statement(s, fp16({1, width}), p + "self_out", "linear(weight = " + p + "o_w, x = " + p + "self_flat)");
        statement(s, fp16({1, width}), p + "h1", "add(x = " + h + ", y = " + p + "self_out)");

        statement(s, fp16({1, width}), p + "cq", "linear(weight = " + p + "cq_w, x = " + p + "h1)");
        heads4(p + "cq", p + "cq_heads", 1);
        // Cross keys and values are projected from all 438 encoder rows on every call; they are
        // not cached.
        statement(s, fp16({S, width}), p + "ck", "linear(weight = " + p + "ck_w, x = encoder_rows)");
        heads4(p + "ck", p + "ck_heads", S);
        statement(s, fp16({S, width}), p + "cv", "linear(weight = " + p + "cv_w, x = encoder_rows)");
        heads4(p + "cv", p + "cv_heads", S);
        attend(p + "cross", p + "cq_heads", p + "ck_heads", p + "cv_heads", "cross_attention_mask", S);
        statement(s, fp16({1, width}), p + "cross_out", "linear(weight = " + p + "co_w, x = " + p + "cross_flat)");
        statement(s, fp16({1, width}), p + "h2", "add(x = " + p + "h1, y = " + p + "cross_out)");

        statement(s, fp16({1, feedForward}), p + "up", "linear(weight = " + p + "up_w, x = " + p + "h2)");
        // The feed-forward block is 1024 → 4096 (relu) → 1024, with a residual around each of the
        // three sub-blocks.
        statement(s, fp16({1, feedForward}), p + "act", "relu(x = " + p + "up)");
        statement(s, fp16({1, width}), p + "down", "linear(weight = " + p + "down_w, x = " + p + "act)");
        statement(s, fp16({1, width}), p + "h3", "add(x = " + p + "h2, y = " + p + "down)");
        h = p + "h3";
    }
    // The output projection is built last, with the end token's row zeroed.
    weight("output", vocabSize, width, true);
    statement(s, fp16({1, vocabSize}), "scores", "linear(weight = output, x = " + h + ")");
    statement(s, fp16({1, 1, vocabSize}), "logits", "reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, 1, vocabSize}) + "), x = scores)");

    std::string parameters = int32({1, 1}) + " input_id, " + int32({1, 1}) + " position_id, " + fp32({1, S, encoderWidth}) +
                             " encoder_hidden_states, " + fp16({1, 1, 1, S}) + " cross_attention_mask, " +
                             fp16({1, 1, 1, L}) + " attention_mask";
    std::vector<MlFeature> inputs{{"input_id", "Int32", {1, 1}},
                                  {"position_id", "Int32", {1, 1}},
                                  {"encoder_hidden_states", "Float32", {1, S, encoderWidth}},
                                  {"cross_attention_mask", "Float16", {1, 1, 1, S}},
                                  {"attention_mask", "Float16", {1, 1, 1, L}}};
    // Unlike the tone decoder, logits here are float16, and attention_mask is fixed at L with no
    // flexible range.
    std::vector<MlFeature> outputs{{"logits", "Float16", {1, 1, vocabSize}}};
    for (const auto& name : cacheNames()) {
        parameters += ", " + fp16({1, heads, L, headWidth}) + " " + name;
        inputs.push_back({name, "Float16", {1, heads, L, headWidth}});
        outputs.push_back({name + "_out", "Float16", {1, heads, L, headWidth}});
    }
    writer.write(toneProgram(parameters, s, results));
    writeMinimalMlMetadata(bundle, inputs, outputs);
    writeToneBundleMarker(bundle);
}

}  // namespace tessaphone::testing
