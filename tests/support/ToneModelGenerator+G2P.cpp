// The grapheme-to-phoneme models and lexicons of the Kokoro repository (see the header's section).

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/text/Unicode.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Writes the Kokoro G2P test repository. The English encoder-decoder pair copies the grapheme at
// the previous position to the phoneme with the same id. The byte-level multilingual pair copies a
// word's bytes after a 7-byte start, with a few substitutions, and then emits end class 1.
// Alongside them go the English vocabulary that names those ids and four lexicon caches. The
// models have no learned weights: the encoders are one-hot tables and the decoders multiply them
// by fixed tables, so each decode is known ahead.
constexpr int64_t englishClasses = 32;
// Letters a to z take ids 4 to 29, in the vocabulary and in the decoder's table alike. Ids 1, 2
// and 3 are named bos, eos and unk only when optionalIds is set.
constexpr int64_t firstLetterId = 4;
constexpr int64_t apostropheId = 30;
// The class that the apostrophe and the control ids other than 2 turn into; the vocabulary gives
// it no phoneme.
constexpr int64_t silentId = 31;
// One class per byte value, shifted by 3: byte b is class b + 3, which leaves 0 to 2 for other
// uses (class 1 ends the multilingual decode).
constexpr int64_t byteClasses = 259;
// Unmasked rows at the start of the multilingual encoder input that the decoder skips before
// reading the word.
constexpr int64_t tagBytes = 7;

// Text of a one-hot op on the last axis: an id becomes a row of size zeros with a 1 at the id.
std::string oneHot(const std::string& indices, int64_t size) {
    return "one_hot(axis = int32(-1), indices = " + indices + ", off_value = fp32(0), on_value = fp32(1), "
           "one_hot_vector_size = int32(" + std::to_string(size) + "))";
}

// The hidden state is just the one-hot of each input id over the 32 classes, so the decoder can
// read the id back. Input length may range from 1 to options.maxInputLength; 8 in the metadata is
// only the example shape.
void writeEnglishEncoder(const std::filesystem::path& bundle, const G2PToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, ?, 32]>", "encoder_hidden_states", oneHot("input_ids", englishClasses));
    writer.write(toneProgram("tensor<int32, [1, ?]> input_ids", s, "encoder_hidden_states"), true);
    writeMinimalMlMetadata(bundle, {{"input_ids", "Int32", {1, 8}}}, {{"encoder_hidden_states", "Float32", {1, 8, 32}}});
    setShapeRanges(bundle, {{"input_ids", "[[1, 1], [1, " + std::to_string(options.maxInputLength) + "]]"}});
    writeToneBundleMarker(bundle);
}

/// `name` [1, n, 1] = 0 × (the decoder ids and the mask), so that every input enters the result.
void appendZeroTerm(std::string& s) {
    // zero_term [1, n, 1] broadcasts over the 32 logit columns and adds nothing to the scores.
    statement(s, "tensor<fp32, [1, ?]>", "ids_float", "cast(dtype = string(\"fp32\"), x = decoder_input_ids)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "ids_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = ids_float)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "mask_sum",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = causal_mask)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "both", "add(x = ids_column, y = mask_sum)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "zero_term", "mul(x = both, y = fp32(0))");
}

// There are two forms. With decoderNeverEnds, every position scores letter a (id 4) at 10 and
// never id 2. Otherwise the step at position p reads encoder row p − 1 and echoes the id found
// there through table. Example: if row 1 holds c (id 6), position 2 scores id 6 at 10, whose
// phoneme is "k".
void writeEnglishDecoder(const std::filesystem::path& bundle, const G2PToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    appendZeroTerm(s);
    if (options.decoderNeverEnds) {
        std::vector<float> bias(englishClasses, 0.0f);
        bias[firstLetterId] = 10.0f;
        constant(s, writer, "tensor<fp32, [32]>", "bias", bias);
        statement(s, "tensor<fp32, [1, ?, 32]>", "logits", "add(x = zero_term, y = bias)");
    } else {
        std::vector<float> table(englishClasses * englishClasses, 0.0f);
        for (int64_t row = 0; row < englishClasses; ++row) {
            const bool letter = row >= firstLetterId && row < apostropheId;
            // Letters keep their id and id 2 maps to itself. Every other id (0, 1, 3, apostrophe
            // 30, silent 31) maps to silent.
            const int64_t column = letter ? row : row == 2 ? 2 : silentId;
            table[static_cast<size_t>(row * englishClasses + column)] = 10.0f;
        }
        constant(s, writer, "tensor<fp32, [32, 32]>", "table", table);
        statement(s, "tensor<fp32, [?, 32]>", "rows", "squeeze(axes = tensor<int32, [1]>([0]), x = encoder_hidden_states)");
        statement(s, "tensor<int32, [?]>", "positions", "squeeze(axes = tensor<int32, [1]>([0]), x = position_ids)");
        // The step at position p gathers encoder row p − 1.
        statement(s, "tensor<int32, [?]>", "row_index", "sub(x = positions, y = int32(1))");
        statement(s, "tensor<fp32, [?, 32]>", "picked",
                  "gather(axis = int32(0), batch_dims = int32(0), indices = row_index, x = rows)");
        statement(s, "tensor<fp32, [?, 32]>", "scores",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = picked, y = table)");
        statement(s, "tensor<fp32, [1, ?, 32]>", "batch_scores", "expand_dims(axes = tensor<int32, [1]>([0]), x = scores)");
        statement(s, "tensor<fp32, [1, ?, 32]>", "logits", "add(x = batch_scores, y = zero_term)");
    }
    writer.write(toneProgram("tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?, 32]> encoder_hidden_states, "
                             "tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask",
                             s, "logits"),
                 true);
    writeMinimalMlMetadata(bundle,
                           {{"decoder_input_ids", "Int32", {1, 1}},
                            {"encoder_hidden_states", "Float32", {1, 8, 32}},
                            {"position_ids", "Int32", {1, 1}},
                            {"causal_mask", "Float32", {1, 1, 1}}},
                           {{"logits", "Float32", {1, 1, 32}}});
    // The decoder accepts up to 64 ids and an encoder sequence of up to 256 rows, each 32 wide.
    setShapeRanges(bundle, {{"decoder_input_ids", "[[1, 1], [1, 64]]"},
                            {"encoder_hidden_states", "[[1, 1], [1, 256], [32, 32]]"},
                            {"position_ids", "[[1, 1], [1, 64]]"},
                            {"causal_mask", "[[1, 1], [1, 64], [1, 64]]"}});
    writeToneBundleMarker(bundle);
}

// Byte one-hots over 259 classes, with rows whose attention_mask is 0 zeroed.
void writeMultilingualEncoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, ?, 259]>", "hot", oneHot("input_ids", byteClasses));
    statement(s, "tensor<fp32, [1, ?]>", "mask_float", "cast(dtype = string(\"fp32\"), x = attention_mask)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "mask_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = mask_float)");
    statement(s, "tensor<fp32, [1, ?, 259]>", "last_hidden_state", "mul(x = hot, y = mask_column)");
    writer.write(toneProgram("tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask", s, "last_hidden_state"),
                 true);
    writeMinimalMlMetadata(bundle, {{"input_ids", "Int32", {1, 8}}, {"attention_mask", "Int32", {1, 8}}},
                           {{"last_hidden_state", "Float32", {1, 8, 259}}});
    setShapeRanges(bundle, {{"input_ids", "[[1, 1], [1, 128]]"}, {"attention_mask", "[[1, 1], [1, 128]]"}});
    writeToneBundleMarker(bundle);
}

// Output position j reads encoder row min(j + 7, total − 1), where total is the count of unmasked
// rows, and maps that row's byte through table. Once j reaches total − 7, end class 1 also gets
// 100 and wins. Example: 7 start bytes then "cat" give total 10. j = 0 reads row 7 ("c", scored as
// "k"), j = 1 row 8, j = 2 row 9, and j = 3 is past, so class 1 wins.
void writeMultilingualDecoder(const std::filesystem::path& bundle, const G2PToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    // m is the decoder input's length, read from its shape, so one call scores every position at
    // once.
    statement(s, "tensor<int32, [2]>", "ids_shape", "shape(x = decoder_input_ids)");
    statement(s, "int32", "m",
              "slice_by_index(begin = tensor<int32, [1]>([1]), end = tensor<int32, [1]>([2]), "
              "squeeze_mask = tensor<bool, [1]>([true]), x = ids_shape)");
    statement(s, "tensor<int32, [?]>", "j", "range_1d(end = m, start = int32(0), step = int32(1))");
    statement(s, "tensor<fp32, [?]>", "j_float", "cast(dtype = string(\"fp32\"), x = j)");
    statement(s, "tensor<fp32, [1, ?]>", "mask_float", "cast(dtype = string(\"fp32\"), x = encoder_attention_mask)");
    statement(s, "tensor<fp32, [1]>", "total", "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = mask_float)");
    statement(s, "tensor<fp32, [1]>", "word_length", "sub(x = total, y = fp32(" + std::to_string(tagBytes) + "))");
    statement(s, "tensor<fp32, [1]>", "last_row", "sub(x = total, y = fp32(1))");
    statement(s, "tensor<bool, [?]>", "past_flags", "greater_equal(x = j_float, y = word_length)");
    statement(s, "tensor<fp32, [?]>", "past", "cast(dtype = string(\"fp32\"), x = past_flags)");
    statement(s, "tensor<fp32, [?]>", "shifted", "add(x = j_float, y = fp32(" + std::to_string(tagBytes) + "))");
    // The clamp keeps the gather inside the valid rows for positions past the word's last byte.
    statement(s, "tensor<fp32, [?]>", "clamped", "minimum(x = shifted, y = last_row)");
    statement(s, "tensor<int32, [?]>", "row_index", "cast(dtype = string(\"int32\"), x = clamped)");
    statement(s, "tensor<fp32, [?, 259]>", "rows", "squeeze(axes = tensor<int32, [1]>([0]), x = encoder_hidden_states)");
    statement(s, "tensor<fp32, [?, 259]>", "picked", "gather(axis = int32(0), batch_dims = int32(0), indices = row_index, x = rows)");
    std::vector<float> table(byteClasses * byteClasses, 0.0f);
    // Row b + 3 of table scores one column at 10. With multilingualNeverEnds every byte becomes a.
    // Otherwise c and q become k, h becomes class 2, and other bytes stay as they are. Rows of
    // classes 0 to 2 stay empty and score nothing.
    for (int64_t byte = 0; byte < 256; ++byte) {
        int64_t column = byte + 3;
        if (options.multilingualNeverEnds) column = 'a' + 3;
        else if (byte == 'c' || byte == 'q') column = 'k' + 3;
        else if (byte == 'h') column = 2;
        table[static_cast<size_t>((byte + 3) * byteClasses + column)] = 10.0f;
    }
    std::vector<float> endRow(byteClasses, 0.0f);
    // Without multilingualNeverEnds, past positions give the end class 100, beating any byte's 10.
    // With it, end_row is all zero, so past positions go on scoring a.
    endRow[1] = options.multilingualNeverEnds ? 0.0f : 100.0f;
    constant(s, writer, "tensor<fp32, [259, 259]>", "table", table);
    constant(s, writer, "tensor<fp32, [259]>", "end_row", endRow);
    statement(s, "tensor<fp32, [?, 259]>", "scores",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = picked, y = table)");
    statement(s, "tensor<fp32, [?, 1]>", "past_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = past)");
    statement(s, "tensor<fp32, [?, 259]>", "end_scores", "mul(x = past_column, y = end_row)");
    statement(s, "tensor<fp32, [?, 259]>", "all_scores", "add(x = scores, y = end_scores)");
    statement(s, "tensor<fp32, [1, ?, 259]>", "logits", "expand_dims(axes = tensor<int32, [1]>([0]), x = all_scores)");
    writer.write(toneProgram("tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?, 259]> encoder_hidden_states, "
                             "tensor<int32, [1, ?]> encoder_attention_mask",
                             s, "logits"),
                 true);
    writeMinimalMlMetadata(bundle,
                           {{"decoder_input_ids", "Int32", {1, 1}},
                            {"encoder_hidden_states", "Float32", {1, 8, 259}},
                            {"encoder_attention_mask", "Int32", {1, 8}}},
                           {{"logits", "Float32", {1, 1, 259}}});
    setShapeRanges(bundle, {{"decoder_input_ids", "[[1, 1], [1, 129]]"},
                            {"encoder_hidden_states", "[[1, 1], [1, 128], [259, 259]]"},
                            {"encoder_attention_mask", "[[1, 1], [1, 128]]"}});
    writeToneBundleMarker(bundle);
}

// Splits a pronunciation into one string per Unicode scalar: "kˈæt" becomes ["k", "ˈ", "æ", "t"],
// and the combining tilde of "ɛ̃" becomes its own entry.
nlohmann::ordered_json tokens(const std::string& pronunciation) {
    auto list = nlohmann::ordered_json::array();
    for (const char32_t scalar : platform::text::scalars(pronunciation)) list.push_back(platform::text::fromScalar(scalar));
    return list;
}

}  // namespace

// c and q both give k, and x gives two symbols; any other char, letter or not, maps to itself.
std::string g2pLetterPhoneme(char letter) {
    switch (letter) {
        case 'a': return "æ";
        case 'c': return "k";
        case 'e': return "ɛ";
        case 'g': return "ɡ";
        case 'i': return "ɪ";
        case 'j': return "ʤ";
        case 'o': return "ɑ";
        case 'q': return "k";
        case 'r': return "ɹ";
        case 'u': return "ʌ";
        case 'x': return "ks";
        case 'y': return "j";
        default: return std::string(1, letter);
    }
}

// Concatenates the phonemes of word's lowercase ASCII letters and drops everything else, uppercase
// included: "cat's" gives "kæts".
std::string g2pExpectedPhonemes(std::string_view word) {
    std::string out;
    for (const char c : word)
        if (c >= 'a' && c <= 'z') out += g2pLetterPhoneme(c);
    return out;
}

// Creates folder, then writes g2p_vocab.json (graphemes a–z and the apostrophe to ids, each letter
// id back to its phoneme) and the two English bundles.
void writeG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    nlohmann::ordered_json graphemes = nlohmann::ordered_json::object();
    nlohmann::ordered_json phonemes = nlohmann::ordered_json::object();
    // Ids follow firstLetterId, so the vocabulary agrees with the decoder's table: a = 4, z = 29.
    for (char c = 'a'; c <= 'z'; ++c) {
        graphemes[std::string(1, c)] = firstLetterId + (c - 'a');
        phonemes[std::to_string(firstLetterId + (c - 'a'))] = g2pLetterPhoneme(c);
    }
    graphemes["'"] = apostropheId;
    graphemes["ab"] = 5;  // not one grapheme: ignored
    phonemes["x7"] = "?";  // not a decimal id: ignored
    nlohmann::ordered_json vocabulary{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}};
    if (options.optionalIds) {
        vocabulary["bos_token_id"] = 1;
        vocabulary["eos_token_id"] = 2;
        vocabulary["unk_token_id"] = 3;
    }
    std::ofstream(folder / "g2p_vocab.json") << vocabulary.dump();
    writeEnglishEncoder(folder / "G2PEncoder.mlmodelc", options);
    writeEnglishDecoder(folder / "G2PDecoder.mlmodelc", options);
}

void writeMultilingualG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    writeMultilingualEncoder(folder / "MultilingualG2PEncoder.mlmodelc");
    writeMultilingualDecoder(folder / "MultilingualG2PDecoder.mlmodelc", options);
}

// Maps each word to its pronunciation split into scalars, keeping lower and case-sensitive words
// apart. "hAspire" is written only when words are given. A repeated word overwrites its earlier
// pronunciation in its map.
void writeG2PLexiconCache(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& lower,
                          const std::vector<std::pair<std::string, std::string>>& caseSensitive,
                          const std::vector<std::string>& hAspire) {
    nlohmann::ordered_json lowerMap = nlohmann::ordered_json::object();
    for (const auto& [word, pronunciation] : lower) lowerMap[word] = tokens(pronunciation);
    nlohmann::ordered_json caseMap = nlohmann::ordered_json::object();
    for (const auto& [word, pronunciation] : caseSensitive) caseMap[word] = tokens(pronunciation);
    nlohmann::ordered_json document{{"lower", lowerMap}, {"caseSensitive", caseMap}};
    if (!hAspire.empty()) document["hAspire"] = hAspire;
    std::ofstream(file) << document.dump();
}

// Built once on the first call and shared after that. "silent" has an empty pronunciation, so its
// token array is empty.
const G2PLexiconEntries& kokoroUsLexicon() {
    static const G2PLexiconEntries entries{
        {{"hello", "həlˈO"}, {"world", "wˈɜɹld"}, {"the", "ðə"}, {"rock", "ɹˈɑk"}, {"n", "ˈɛn"},
         {"roll", "ɹˈOl"}, {"cat", "kˈæt"}, {"dog", "dˈɔɡ"}, {"dogs", "dˈɔɡz"}, {"bus", "bˈʌs"},
         {"don't", "dˈOnt"}, {"ai", "ˈI"}, {"us", "ˈʌs"}, {"nasa", "nˈæsə"}, {"mother-in-law", "mˈʌðəɹɪnlˌɔ"},
         {"'twas", "twˈʌz"}, {"'em", "əm"}, {"90s", "nˈIntiz"}, {"car", "kˈɑɹ"}, {"hair", "hˈɛɹ"},
         {"near", "nˈɪɹ"}, {"water", "wˈɔTəɹ"}, {"silent", ""}, {"butter", "bˈʌɾəɹ"}, {"button", "bˈʌʔn"}},
        {{"A", "ˈA"}, {"B", "bˈi"}, {"F", "ˈɛf"}, {"I", "ˈI"}, {"S", "ˈɛs"}, {"U", "jˈu"}, {"Paris", "pˈæɹɪs"}}};
    return entries;
}

const G2PLexiconEntries& kokoroGbLexicon() {
    static const G2PLexiconEntries entries{
        {{"hello", "həlˈQ"}, {"world", "wˈɜːld"}, {"the", "ðə"}, {"rock", "ɹˈɒk"}, {"n", "ˈɛn"},
         {"roll", "ɹˈQl"}, {"cat", "kˈat"}, {"bus", "bˈʌs"}},
        {{"B", "bˈiː"}, {"F", "ˈɛf"}, {"I", "ˈI"}}};
    return entries;
}

// Lower "paris" and case-sensitive "Paris" carry different pronunciations.
const G2PLexiconEntries& kokoroFrLexicon() {
    static const G2PLexiconEntries entries{
        {{"les", "le"}, {"amis", "ami"}, {"de", "də"}, {"homme", "ɔm"}, {"héros", "eʁo"}, {"paris", "x"},
         {"tu", "ty"}, {"viens", "vjɛ̃"}, {"je", "ʒˈə"}, {"le", "lə"}, {"veux", "vø"}, {"pour", "puʁ"},
         {"bonjour", "bɔ̃ʒuʁ"}, {"monde", "mɔ̃d"}, {"dis", "di"}, {"moi", "mwa"}, {"a", "a"}, {"il", "il"},
         {"fait", "fɛ"}, {"porte", "pɔʁt"}, {"clés", "kle"}, {"aujourd'hui", "oʒuʁdyi"}, {"ami", "ami"},
         {"c'est", "sɛ"}, {"homme'", "ɔm"}},
        {{"Paris", "paʁi"}}};
    return entries;
}

const std::vector<std::string>& kokoroFrHAspire() {
    static const std::vector<std::string> words = {"héros", "haricot"};
    return words;
}

const G2PLexiconEntries& kokoroEsLexicon() {
    static const G2PLexiconEntries entries{
        {{"beso", "bˈeso"}, {"de", "dˈe"}, {"boca", "bˈoka"}, {"hola", "ˈola"}, {"gato", "ɡˈato"}}, {}};
    return entries;
}

// Both model pairs share folder, which writeG2PToneModel creates before any file goes in. Only the
// French cache gets the hAspire list.
void writeKokoroG2PRepository(const std::filesystem::path& folder, const G2PToneModelOptions& options) {
    writeG2PToneModel(folder, options);
    writeMultilingualG2PToneModel(folder, options);
    writeG2PLexiconCache(folder / "us_lexicon_cache.json", kokoroUsLexicon().lower, kokoroUsLexicon().caseSensitive);
    writeG2PLexiconCache(folder / "gb_lexicon_cache.json", kokoroGbLexicon().lower, kokoroGbLexicon().caseSensitive);
    writeG2PLexiconCache(folder / "fr_lexicon_cache.json", kokoroFrLexicon().lower, kokoroFrLexicon().caseSensitive,
                         kokoroFrHAspire());
    writeG2PLexiconCache(folder / "es_lexicon_cache.json", kokoroEsLexicon().lower, kokoroEsLexicon().caseSensitive);
}

}  // namespace tessaphone::testing
