// The Mandarin polyphone model's tone set: a classifier whose reading choice is known.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <map>
#include <unordered_map>

#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Token ids 0..3 are the four special tokens, so the character at index i of g2pwToneCharacters
// has id 4 + i, which matches the line order that writeG2pwToneModelSet writes to vocab.txt.
constexpr int64_t specialTokens = 4;  // [PAD] [UNK] [CLS] [SEP]

// Builds the tensor type text that declares each MIL statement and input, with the shape formatted
// by toneShapeText.
std::string type(const char* element, std::initializer_list<int64_t> shape) {
    return std::string("tensor<") + element + ", " + toneShapeText(shape) + ">";
}

// The label ids in the catalog's order (labels sorted by scalar): ㄅ ㄏㄤˊ ㄒㄧㄥˊ ㄨㄟˊ ㄨㄟˋ.
const std::vector<std::string>& labels() {
    // The index in this list is the label id, so it is both the column in the score table and the
    // column of phoneme_mask and of the output.
    static const std::vector<std::string> list = {"ㄅ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄨㄟˊ", "ㄨㄟˋ"};
    return list;
}

// Linear search over the five labels; a label that is not in the list throws, so a mistyped
// reading in the table setup fails when the model is written.
int64_t labelId(const std::string& label) {
    for (size_t i = 0; i < labels().size(); ++i) {
        if (labels()[i] == label) return static_cast<int64_t>(i);
    }
    throw std::logic_error("unknown g2pW tone label " + label);
}

}  // namespace

// The list order fixes the token ids: 你 is 4, 业 is 8, 了 is 12, and the 18 characters make a
// vocabulary of 22.
const std::vector<std::string>& g2pwToneCharacters() {
    static const std::vector<std::string> characters = {"你", "好", "银", "行", "业", "一", "个", "为", "了",
                                                        "不", "天", "花", "儿", "重", "庆", "点", "人", "们"};
    return characters;
}

// One line per reading as character, tab, bopomofo, after a comment line; 行 and 为 get two readings
// each and 了 gets one.
std::string g2pwTonePolyphonicChars() {
    return "# designed polyphones\n行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n为\tㄨㄟˊ\n为\tㄨㄟˋ\n了\tㄅ\n";
}

// The model only looks at the token right after the target: it reads that token's row of a [vocab,
// labels] table and multiplies it by phoneme_mask; char_ids, attention_mask and token_type_ids are
// declared but never read.
void writeG2pwToneModel(const std::filesystem::path& bundle, const G2pwToneModelOptions& options) {
    const auto vocab = specialTokens + static_cast<int64_t>(g2pwToneCharacters().size());
    const auto count = static_cast<int64_t>(labels().size());
    const int64_t length = options.inputLength;
    // Row of each token (the one after the target): the default readings score 0.5, the designed
    // contexts score 1 for the other reading.
    std::vector<float> table(static_cast<size_t>(vocab * count), 0.0f);
    // Points at the first score of a token's row in the row-major [vocab, count] table, the same
    // layout the fp32 constant declares.
    const auto row = [&](int64_t token) { return table.begin() + token * count; };
    // Every token gives ㄒㄧㄥˊ, ㄨㄟˊ and ㄅ 0.5 and the other labels 0, so once the mask keeps only
    // the target's readings, 行 defaults to xíng and 为 to wéi.
    for (int64_t token = 0; token < vocab; ++token) {
        row(token)[labelId("ㄒㄧㄥˊ")] = 0.5f;
        row(token)[labelId("ㄨㄟˊ")] = 0.5f;
        row(token)[labelId("ㄅ")] = 0.5f;
    }
    // Maps a listed character to 4 plus its index, e.g. 业 to 8 and 了 to 12.
    const auto tokenOf = [](const std::string& character) {
        const auto& characters = g2pwToneCharacters();
        return specialTokens + (std::find(characters.begin(), characters.end(), character) - characters.begin());
    };
    // When 行 is followed by 业, the row for token 8 scores ㄏㄤˊ 1.0 against ㄒㄧㄥˊ 0.5, so 行业 reads
    // háng.
    row(tokenOf("业"))[labelId("ㄏㄤˊ")] = 1.0f;
    // When 为 is followed by 了, the row for token 12 scores ㄨㄟˋ 1.0 against ㄨㄟˊ 0.5.
    row(tokenOf("了"))[labelId("ㄨㄟˋ")] = 1.0f;

    MlBundleWriter writer(bundle);
    std::string s;
    const std::string tableType = type("fp32", {vocab, count});
    s += "        " + tableType + " table = const()[name = string(\"table\"), val = " +
         MlBundleWriter::blobValue(tableType, writer.addFloat32(table)) + "];\n";
    // position_ids + 1 picks the following token: a target at position 3 reads input_ids[0][4].
    statement(s, type("int32", {1}), "next", "add(x = position_ids, y = int32(1))");
    statement(s, type("int32", {1, 1}), "next_token", "gather(axis = int32(1), indices = next, x = input_ids)");
    statement(s, type("int32", {1}), "next_flat",
              "reshape(shape = tensor<int32, [1]>([1]), x = next_token)");
    statement(s, type("fp32", {1, count}), "row", "gather(axis = int32(0), indices = next_flat, x = table)");
    // withoutProbs renames the output to "scores", so the model also has a variant that lacks the
    // output named "probs".
    const std::string output = options.withoutProbs ? "scores" : "probs";
    // The mask zeroes every label the target character does not have, so a default 0.5 for a
    // foreign label cannot win.
    statement(s, type("fp32", {1, count}), output, "mul(x = row, y = phoneme_mask)");
    const std::string sentence = type("int32", {1, length});
    writer.write(toneProgram(sentence + " input_ids, " + sentence + " attention_mask, " + sentence +
                                 " token_type_ids, " + type("fp32", {1, count}) + " phoneme_mask, " +
                                 type("int32", {1}) + " char_ids, " + type("int32", {1}) + " position_ids",
                             s, output));
    // With declareInputShape off, the metadata gives the three sentence inputs an empty shape
    // while the program still fixes them at [1, length].
    const std::vector<int64_t> sentenceShape =
        options.declareInputShape ? std::vector<int64_t>{1, length} : std::vector<int64_t>{};
    const std::vector<MlFeature> outputs = {
        {output, "Float32", {1, options.declaredLabels > 0 ? options.declaredLabels : count}}};
    writeMinimalMlMetadata(bundle,
                           {{"input_ids", "Int32", sentenceShape},
                            {"attention_mask", "Int32", sentenceShape},
                            {"token_type_ids", "Int32", sentenceShape},
                            {"phoneme_mask", "Float32", {1, count}},
                            {"char_ids", "Int32", {1}},
                            {"position_ids", "Int32", {1}}},
                           outputs);
    writeToneBundleMarker(bundle);
}

// Writes the vocabulary, the polyphone catalog and the model bundle into one folder.
void writeG2pwToneModelSet(const std::filesystem::path& folder, const G2pwToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    std::ofstream vocab(folder / "vocab.txt", std::ios::binary);
    // The special tokens come first, so each line index equals its token id ([PAD] 0, ..., 你 4).
    vocab << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    for (const auto& character : g2pwToneCharacters()) vocab << character << "\n";
    std::ofstream(folder / "POLYPHONIC_CHARS.txt", std::ios::binary) << g2pwTonePolyphonicChars();
    writeG2pwToneModel(folder / "g2pw.mlmodelc", options);
}

namespace {

// Writes the count of readings as one byte, then each reading as a length byte followed by its
// UTF-8 bytes; for {"hǎo", "hào"} that is 02, 04 "hǎo", 04 "hào", because ǎ and à take two bytes
// each.
void appendReadings(std::string& out, const std::vector<std::string>& readings) {
    out += static_cast<char>(readings.size());
    for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
}

}  // namespace

// Writes the single-character and phrase pinyin dictionaries and the three jieba HMM tables for
// the Mandarin assets.
void writeMandarinToneDictionaries(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::vector<std::pair<std::string, std::vector<std::string>>> singles = {
        {"你", {"nǐ"}},  {"好", {"hǎo", "hào"}}, {"行", {"xíng", "háng"}}, {"为", {"wéi", "wèi"}},
        {"了", {"le", "liǎo"}}, {"一", {"yī"}}, {"不", {"bù"}}, {"个", {"gè"}}, {"业", {"yè"}},
        {"天", {"tiān"}}, {"花", {"huā"}}, {"儿", {"ér"}}, {"重", {"zhòng", "chóng"}}, {"庆", {"qìng"}},
        {"点", {"diǎn"}}, {"人", {"rén"}}, {"们", {"men"}}, {"银", {"yín"}}, {"零", {"líng"}},
        {"二", {"èr"}}, {"三", {"sān"}}, {"四", {"sì"}}, {"五", {"wǔ"}}, {"六", {"liù"}},
        {"七", {"qī"}}, {"八", {"bā"}}, {"九", {"jiǔ"}}, {"十", {"shí"}}, {"百", {"bǎi"}}, {"千", {"qiān"}},
    };
    std::string singleBytes;
    for (const auto& [character, readings] : singles) {
        // Each key is one character, so only the first scalar at offset 0 is read.
        const uint32_t codePoint = platform::text::decodeScalar(character, 0).scalar;
        // Stores the code point as four little-endian bytes, e.g. 你 U+4F60 becomes 60 4F 00 00.
        for (int i = 0; i < 4; ++i) singleBytes += static_cast<char>((codePoint >> (8 * i)) & 0xFF);
        appendReadings(singleBytes, readings);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> phrases = {
        {"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}, {"一点儿", {"yī", "diǎn", "ér"}}};
    std::string phraseBytes;
    for (const auto& [phrase, readings] : phrases) {
        // The phrase's UTF-8 byte length is written as two little-endian bytes: 你好 is 6 bytes, so
        // 06 00, then the bytes and the readings.
        phraseBytes += static_cast<char>(phrase.size() & 0xFF);
        phraseBytes += static_cast<char>(phrase.size() >> 8);
        phraseBytes += phrase;
        appendReadings(phraseBytes, readings);
    }
    std::ofstream(folder / "pinyin_single.bin", std::ios::binary) << singleBytes;
    std::ofstream(folder / "pinyin_phrases.bin", std::ios::binary) << phraseBytes;

    // Begin goes to end and end to begin; every known character emits every tag equally.
    std::unordered_map<std::string, MandarinJiebaHmmTables::Row> emit;
    // Every known character gets emission scores of zero for all four tags, so the start and
    // transition scores alone choose the tags.
    for (const auto& [character, readings] : singles) emit[character] = {0, 0, 0, 0};
    // All scores are at most zero, and the path that starts in tag 0 and alternates 0, 2, 0, 2
    // costs nothing, while any other step costs at least 5.
    const MandarinJiebaHmmTables tables({0, -20, -20, -10},
                                        {{{-20, -10, 0, -20}, {-20, -10, -5, -20}, {0, -20, -20, -10},
                                          {-5, -20, -20, -10}}},
                                        std::move(emit));
    // encoded() yields the three byte images that are written below as separate files.
    const auto images = tables.encoded();
    std::ofstream(folder / "jieba_hmm_start.bin", std::ios::binary) << images.start;
    std::ofstream(folder / "jieba_hmm_trans.bin", std::ios::binary) << images.trans;
    std::ofstream(folder / "jieba_hmm_emit.bin", std::ios::binary) << images.emit;
}

// Lays out the CJK assets as ANE-zh/assets, ANE-zh/g2pw and ANE-ja/assets inside the repository
// folder.
void writeKokoroCjkG2PRepository(const std::filesystem::path& folder) {
    writeMandarinToneDictionaries(folder / "ANE-zh" / "assets");
    writeG2pwToneModelSet(folder / "ANE-zh" / "g2pw");
    writeJapaneseToneAssets(folder / "ANE-ja" / "assets");
}

namespace {

/// The MIL program of a BERT encoder with random weights, which it adds to `writer`.
class BertStandInProgram {
public:
    // Holds a reference to the writer, which must outlive the program, because every weight table
    // is added to it as a blob.
    BertStandInProgram(MlBundleWriter& writer, const G2pwBertShape& shape) : writer_(writer), shape_(shape) {}

    // Builds the program in order: word, type and position embeddings are summed and normalised, a
    // padding bias is derived, the layers are applied, the hidden row at position_ids is
    // classified, and softmax is followed by phoneme_mask.
    std::string text() {
        const int64_t n = shape_.length, w = shape_.width;
        const std::string sentence = type("int32", {1, n});
        constant("ln_axes", "tensor<int32, [1]>", "tensor<int32, [1]>([-1])");
        // Splits the width into heads of w / heads values, so the width must be divisible by
        // heads; width 64 with 4 heads gives [1, n, 4, 16].
        constant("heads_shape", "tensor<int32, [4]>",
                 "tensor<int32, [4]>([1, " + std::to_string(n) + ", " + std::to_string(shape_.heads) + ", " +
                     std::to_string(w / shape_.heads) + "])");
        constant("flat_shape", "tensor<int32, [3]>",
                 "tensor<int32, [3]>([1, " + std::to_string(n) + ", " + std::to_string(w) + "])");
        // Swaps axes 1 and 2; the permutation is its own inverse, so block uses it both to split
        // and to merge the heads.
        constant("heads_perm", "tensor<int32, [4]>", "tensor<int32, [4]>([0, 2, 1, 3])");

        const std::string words = table("word_table", {shape_.vocab, w}, 1.0f);
        const std::string types = table("type_table", {2, w}, 1.0f);
        // A [1, n, w] position table that is added directly to the [1, n, w] embeddings.
        const std::string positions = table("position_table", {1, n, w}, 1.0f);
        statement(s_, hidden(), "words", "gather(axis = int32(0), indices = input_ids, x = " + words + ")");
        statement(s_, hidden(), "types",
                  "gather(axis = int32(0), indices = token_type_ids, x = " + types + ")");
        statement(s_, hidden(), "embedded_sum", "add(x = words, y = types)");
        statement(s_, hidden(), "embedded", "add(x = embedded_sum, y = " + positions + ")");
        std::string h = layerNorm("embedded", "embedding_norm");

        // The bias is (mask − 1) × 10000, so kept positions add 0 and padding adds −10000; the [1,
        // 1, 1, n] shape broadcasts over heads and query rows.
        statement(s_, type("fp32", {1, n}), "mask_float",
                  "cast(dtype = string(\"fp32\"), x = attention_mask)");
        statement(s_, type("fp32", {1, n}), "mask_off", "sub(x = mask_float, y = fp32(1))");
        statement(s_, type("fp32", {1, n}), "mask_scaled", "mul(x = mask_off, y = fp32(10000))");
        statement(
            s_, type("fp32", {1, 1, 1, n}), "mask_bias",
            "reshape(shape = tensor<int32, [4]>([1, 1, 1, " + std::to_string(n) + "]), x = mask_scaled)");
        // Layers are chained with the prefixes "l0_", "l1_", ..., which keep every statement and
        // constant name unique.
        for (int64_t layer = 0; layer < shape_.layers; ++layer)
            h = block(h, "l" + std::to_string(layer) + "_");

        const int64_t labels = shape_.labels;
        // Gathering axis 1 with the one-element position_ids takes the target's hidden row, [1, 1,
        // w], which is then reshaped to [1, w].
        statement(s_, type("fp32", {1, 1, w}), "picked",
                  "gather(axis = int32(1), indices = position_ids, x = " + h + ")");
        statement(s_, type("fp32", {1, w}), "pooled",
                  "reshape(shape = tensor<int32, [2]>([1, " + std::to_string(w) + "]), x = picked)");
        const std::string logits = linear("pooled", "classifier", {1, w}, labels);
        statement(s_, type("fp32", {1, labels}), "scores", "softmax(axis = int32(-1), x = " + logits + ")");
        // The mask is applied after softmax, so probs sum to less than 1 whenever any label is
        // masked out.
        statement(s_, type("fp32", {1, labels}), "probs", "mul(x = scores, y = phoneme_mask)");
        return toneProgram(sentence + " input_ids, " + sentence + " attention_mask, " + sentence +
                               " token_type_ids, " + type("fp32", {1, labels}) + " phoneme_mask, " +
                               type("int32", {1}) + " char_ids, " + type("int32", {1}) + " position_ids",
                           s_, "probs");
    }

private:
    std::string hidden() const { return type("fp32", {1, shape_.length, shape_.width}); }

    void constant(const std::string& name, const std::string& valueType, const std::string& value) {
        s_ += "        " + valueType + " " + name + " = const()[name = string(\"" + name +
              "\"), val = " + value + "];\n";
    }

    std::string shapeText(const std::vector<int64_t>& shape) const {
        std::string text = "[";
        for (size_t i = 0; i < shape.size(); ++i)
            text += (i ? ", " : "") + std::to_string(shape[i]);
        return text + "]";
    }

    /// A constant of uniform values in [centre - spread, centre + spread].
    std::string table(const std::string& name, const std::vector<int64_t>& shape, float spread,
                      float centre = 0) {
        // The element count is the product of the dimensions, e.g. {3, 4} gives 12 values.
        int64_t count = 1;
        for (const auto dimension : shape)
            count *= dimension;
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& value : values) {
            // A 64-bit linear congruential step that wraps modulo 2^64, so the same seed and the
            // same order of table() calls always give the same weights.
            state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
            // The top 24 bits range over 0..16777215; dividing by 2^23 gives [0, 2), and
            // subtracting 1 gives [−1, 1), e.g. 12582912 becomes 0.5, so the value is centre + 0.5
            // × spread.
            value = centre + spread * (static_cast<float>(state_ >> 40) / 8388608.0f - 1.0f);
        }
        const std::string valueType = "tensor<fp32, " + shapeText(shape) + ">";
        constant(name, valueType, MlBundleWriter::blobValue(valueType, writer_.addFloat32(values)));
        return name;
    }

    std::string layerNorm(const std::string& x, const std::string& name) {
        // Gamma is drawn near 1 (±0.1) and beta near 0 (±0.1), so the norm stays close to the
        // identity scaling.
        const std::string gamma = table(name + "_gamma", {shape_.width}, 0.1f, 1.0f);
        const std::string beta = table(name + "_beta", {shape_.width}, 0.1f);
        statement(s_, hidden(), name,
                  "layer_norm(axes = ln_axes, beta = " + beta +
                      ", epsilon = fp32(0.00001), gamma = " + gamma + ", x = " + x + ")");
        return name;
    }

    /// linear over x of `shape` (last dimension `in`) to `out` features.
    std::string linear(const std::string& x, const std::string& name, std::vector<int64_t> shape,
                       int64_t out) {
        const int64_t in = shape.back();
        // The weight is [out, in] with values within ±1/√in, e.g. ±0.125 for in = 64, which keeps
        // each output near the scale of its inputs.
        const std::string weight =
            table(name + "_weight", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        const std::string bias = table(name + "_bias", {out}, 0.02f);
        // Only the last dimension changes, so a [1, n, w] input projected to out features becomes
        // [1, n, out].
        shape.back() = out;
        statement(s_, "tensor<fp32, " + shapeText(shape) + ">", name,
                  "linear(bias = " + bias + ", weight = " + weight + ", x = " + x + ")");
        return name;
    }

    // One post-norm encoder layer: per-head scaled dot-product attention with the padding bias, a
    // residual add and a norm, then a GELU feed-forward with its own residual add and norm; it
    // returns the name of the final norm.
    std::string block(const std::string& x, const std::string& p) {
        const int64_t n = shape_.length, w = shape_.width, heads = shape_.heads, size = w / heads;
        const std::string split = type("fp32", {1, n, heads, size}),
                          perHead = type("fp32", {1, heads, n, size}),
                          scores = type("fp32", {1, heads, n, n});
        std::string projected[3];
        const char* names[3] = {"q", "k", "v"};
        for (int i = 0; i < 3; ++i) {
            const std::string name = p + names[i];
            linear(x, name, {1, n, w}, w);
            statement(s_, split, name + "_split", "reshape(shape = heads_shape, x = " + name + ")");
            statement(s_, perHead, name + "_heads", "transpose(perm = heads_perm, x = " + name + "_split)");
            projected[i] = name + "_heads";
        }
        statement(s_, scores, p + "scores",
                  "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + projected[0] +
                      ", y = " + projected[1] + ")");
        statement(
            s_, scores, p + "scaled",
            "mul(x = " + p + "scores, y = fp32(" + std::to_string(1.0 / std::sqrt(double(size))) + "))");
        // Adding mask_bias gives padded key columns −10000 before softmax, so their weights are
        // close to zero.
        statement(s_, scores, p + "masked", "add(x = " + p + "scaled, y = mask_bias)");
        statement(s_, scores, p + "weights", "softmax(axis = int32(-1), x = " + p + "masked)");
        statement(s_, perHead, p + "context",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p +
                      "weights, y = " + projected[2] + ")");
        // Undoes the head split, from [1, heads, n, size] back to [1, n, heads, size], before
        // flattening to [1, n, w].
        statement(s_, split, p + "context_t", "transpose(perm = heads_perm, x = " + p + "context)");
        statement(s_, hidden(), p + "context_flat", "reshape(shape = flat_shape, x = " + p + "context_t)");
        const std::string attended = linear(p + "context_flat", p + "out", {1, n, w}, w);
        statement(s_, hidden(), p + "attention_sum", "add(x = " + x + ", y = " + attended + ")");
        const std::string normed = layerNorm(p + "attention_sum", p + "attention_norm");
        const std::string up = linear(normed, p + "up", {1, n, w}, shape_.feedForward);
        statement(s_, type("fp32", {1, n, shape_.feedForward}), p + "act",
                  "gelu(mode = string(\"EXACT\"), x = " + up + ")");
        const std::string down = linear(p + "act", p + "down", {1, n, shape_.feedForward}, w);
        statement(s_, hidden(), p + "ffn_sum", "add(x = " + normed + ", y = " + down + ")");
        return layerNorm(p + "ffn_sum", p + "ffn_norm");
    }

    // Inside the class this vector overload hides the file-level type, so every type call in the
    // class builds its text here instead of through toneShapeText.
    static std::string type(const char* element, const std::vector<int64_t>& shape) {
        std::string text = std::string("tensor<") + element + ", [";
        for (size_t i = 0; i < shape.size(); ++i)
            text += (i ? ", " : "") + std::to_string(shape[i]);
        return text + "]>";
    }

    MlBundleWriter& writer_;
    G2pwBertShape shape_;
    std::string s_;
    // A fixed seed, so writing the same shape twice gives identical weights.
    uint64_t state_ = 20261215;
};

}  // namespace

// Writes a vocabulary and catalog of generated CJK characters next to a randomly weighted BERT
// bundle of the given shape.
void writeG2pwBertStandIn(const std::filesystem::path& folder, const G2pwBertShape& shape) {
    std::filesystem::create_directories(folder);
    // Index i maps to code point U+4E00 + i, so the generated characters follow one another.
    const auto hanzi = [](int64_t index) {
        return platform::text::fromScalar(static_cast<char32_t>(0x4E00 + index));
    };
    {
        // Both files sit in an inner scope, so they are closed and flushed before the bundle is
        // written.
        std::ofstream vocab(folder / "vocab.txt", std::ios::binary);
        vocab << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
        // Writes shape.vocab − 4 characters after the four special tokens, so vocab.txt has
        // shape.vocab lines.
        for (int64_t i = 0; i + specialTokens < shape.vocab; ++i)
            vocab << hanzi(i) << "\n";
        std::ofstream catalog(folder / "POLYPHONIC_CHARS.txt", std::ios::binary);
        // Four labels share each character (labels 0–3 on U+4E00, 4–7 on U+4E01), and each reading
        // is ㄅ followed by its label number, e.g. ㄅ5, so every label is distinct.
        for (int64_t label = 0; label < shape.labels; ++label)
            catalog << hanzi(label / 4) << "\tㄅ" << label << "\n";
    }
    const auto bundle = folder / "g2pw.mlmodelc";
    MlBundleWriter writer(bundle);
    BertStandInProgram program(writer, shape);
    writer.write(program.text());
    // Unlike the designed model, this metadata always declares the [1, length] sentence shape and
    // names the output "probs".
    const std::vector<int64_t> sentence = {1, shape.length};
    writeMinimalMlMetadata(bundle,
                           {{"input_ids", "Int32", sentence},
                            {"attention_mask", "Int32", sentence},
                            {"token_type_ids", "Int32", sentence},
                            {"phoneme_mask", "Float32", {1, shape.labels}},
                            {"char_ids", "Int32", {1}},
                            {"position_ids", "Int32", {1}}},
                           {{"probs", "Float32", {1, shape.labels}}});
    writeToneBundleMarker(bundle);
}

}  // namespace tessaphone::testing
