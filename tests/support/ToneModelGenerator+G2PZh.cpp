// The Mandarin polyphone model's tone set: a classifier whose reading choice is known.

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <map>
#include <unordered_map>

#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"

namespace tessaphone::testing {

namespace {

constexpr int64_t specialTokens = 4;  // [PAD] [UNK] [CLS] [SEP]

std::string type(const char* element, std::initializer_list<int64_t> shape) {
    return std::string("tensor<") + element + ", " + toneShapeText(shape) + ">";
}

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// The label ids in the catalog's order (labels sorted by scalar): ㄅ ㄏㄤˊ ㄒㄧㄥˊ ㄨㄟˊ ㄨㄟˋ.
const std::vector<std::string>& labels() {
    static const std::vector<std::string> list = {"ㄅ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄨㄟˊ", "ㄨㄟˋ"};
    return list;
}

int64_t labelId(const std::string& label) {
    for (size_t i = 0; i < labels().size(); ++i) {
        if (labels()[i] == label) return static_cast<int64_t>(i);
    }
    throw std::logic_error("unknown g2pW tone label " + label);
}

}  // namespace

const std::vector<std::string>& g2pwToneCharacters() {
    static const std::vector<std::string> characters = {"你", "好", "银", "行", "业", "一", "个", "为", "了",
                                                        "不", "天", "花", "儿", "重", "庆", "点", "人", "们"};
    return characters;
}

std::string g2pwTonePolyphonicChars() {
    return "# designed polyphones\n行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n为\tㄨㄟˊ\n为\tㄨㄟˋ\n了\tㄅ\n";
}

void writeG2pwToneModel(const std::filesystem::path& bundle, const G2pwToneModelOptions& options) {
    const auto vocab = specialTokens + static_cast<int64_t>(g2pwToneCharacters().size());
    const auto count = static_cast<int64_t>(labels().size());
    const int64_t length = options.inputLength;
    // Row of each token (the one after the target): the default readings score 0.5, the designed
    // contexts score 1 for the other reading.
    std::vector<float> table(static_cast<size_t>(vocab * count), 0.0f);
    const auto row = [&](int64_t token) { return table.begin() + token * count; };
    for (int64_t token = 0; token < vocab; ++token) {
        row(token)[labelId("ㄒㄧㄥˊ")] = 0.5f;
        row(token)[labelId("ㄨㄟˊ")] = 0.5f;
        row(token)[labelId("ㄅ")] = 0.5f;
    }
    const auto tokenOf = [](const std::string& character) {
        const auto& characters = g2pwToneCharacters();
        return specialTokens + (std::find(characters.begin(), characters.end(), character) - characters.begin());
    };
    row(tokenOf("业"))[labelId("ㄏㄤˊ")] = 1.0f;
    row(tokenOf("了"))[labelId("ㄨㄟˋ")] = 1.0f;

    MlBundleWriter writer(bundle);
    std::string s;
    const std::string tableType = type("fp32", {vocab, count});
    s += "        " + tableType + " table = const()[name = string(\"table\"), val = " +
         MlBundleWriter::blobValue(tableType, writer.addFloat32(table)) + "];\n";
    statement(s, type("int32", {1}), "next", "add(x = position_ids, y = int32(1))");
    statement(s, type("int32", {1, 1}), "next_token", "gather(axis = int32(1), indices = next, x = input_ids)");
    statement(s, type("int32", {1}), "next_flat",
              "reshape(shape = tensor<int32, [1]>([1]), x = next_token)");
    statement(s, type("fp32", {1, count}), "row", "gather(axis = int32(0), indices = next_flat, x = table)");
    const std::string output = options.withoutProbs ? "scores" : "probs";
    statement(s, type("fp32", {1, count}), output, "mul(x = row, y = phoneme_mask)");
    const std::string sentence = type("int32", {1, length});
    writer.write(toneProgram(sentence + " input_ids, " + sentence + " attention_mask, " + sentence +
                                 " token_type_ids, " + type("fp32", {1, count}) + " phoneme_mask, " +
                                 type("int32", {1}) + " char_ids, " + type("int32", {1}) + " position_ids",
                             s, output));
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

void writeG2pwToneModelSet(const std::filesystem::path& folder, const G2pwToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    std::ofstream vocab(folder / "vocab.txt", std::ios::binary);
    vocab << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    for (const auto& character : g2pwToneCharacters()) vocab << character << "\n";
    std::ofstream(folder / "POLYPHONIC_CHARS.txt", std::ios::binary) << g2pwTonePolyphonicChars();
    writeG2pwToneModel(folder / "g2pw.mlmodelc", options);
}

namespace {

void appendReadings(std::string& out, const std::vector<std::string>& readings) {
    out += static_cast<char>(readings.size());
    for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
}

}  // namespace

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
        const uint32_t codePoint = platform::text::decodeScalar(character, 0).scalar;
        for (int i = 0; i < 4; ++i) singleBytes += static_cast<char>((codePoint >> (8 * i)) & 0xFF);
        appendReadings(singleBytes, readings);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> phrases = {
        {"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}, {"一点儿", {"yī", "diǎn", "ér"}}};
    std::string phraseBytes;
    for (const auto& [phrase, readings] : phrases) {
        phraseBytes += static_cast<char>(phrase.size() & 0xFF);
        phraseBytes += static_cast<char>(phrase.size() >> 8);
        phraseBytes += phrase;
        appendReadings(phraseBytes, readings);
    }
    std::ofstream(folder / "pinyin_single.bin", std::ios::binary) << singleBytes;
    std::ofstream(folder / "pinyin_phrases.bin", std::ios::binary) << phraseBytes;

    // Begin goes to end and end to begin; every known character emits every tag equally.
    std::unordered_map<std::string, MandarinJiebaHmmTables::Row> emit;
    for (const auto& [character, readings] : singles) emit[character] = {0, 0, 0, 0};
    const MandarinJiebaHmmTables tables({0, -20, -20, -10},
                                        {{{-20, -10, 0, -20}, {-20, -10, -5, -20}, {0, -20, -20, -10},
                                          {-5, -20, -20, -10}}},
                                        std::move(emit));
    const auto images = tables.encoded();
    std::ofstream(folder / "jieba_hmm_start.bin", std::ios::binary) << images.start;
    std::ofstream(folder / "jieba_hmm_trans.bin", std::ios::binary) << images.trans;
    std::ofstream(folder / "jieba_hmm_emit.bin", std::ios::binary) << images.emit;
}

void writeKokoroCjkG2PRepository(const std::filesystem::path& folder) {
    writeMandarinToneDictionaries(folder / "ANE-zh" / "assets");
    writeG2pwToneModelSet(folder / "ANE-zh" / "g2pw");
    writeJapaneseToneAssets(folder / "ANE-ja" / "assets");
}

}  // namespace tessaphone::testing
