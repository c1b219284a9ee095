/*
 * Maps the nine supported languages to their codes and voice prefixes, and phonemizes one word in
 * a chosen language with a byte-level encoder-decoder loaded lazily from the kokoro folder.
 * phonemize takes the lock and loads both CPU-only models if needed. It encodes the word's UTF-8
 * bytes behind a language prefix, then decodes greedily, rebuilding the decoder input from the pad
 * id and every id generated so far on each step. The generated ids are turned back into bytes and
 * split into user-perceived characters, with blank ones dropped.
 */
#include "toolkit/TTS/G2P/MultilingualG2PModel.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/G2P/G2PSupport.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

namespace {

struct LanguageRow {
    MultilingualG2PLanguage language;
    const char* code;
    const char* voices[2];
};

// Rows must follow the enum's order, because rawValue indexes this table by the enum's integer
// value; voices holds the language's two two-character voice prefixes.
constexpr LanguageRow languageTable[] = {
    {MultilingualG2PLanguage::americanEnglish, "eng-us", {"af", "am"}},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", {"bf", "bm"}},
    {MultilingualG2PLanguage::spanish, "spa", {"ef", "em"}},
    {MultilingualG2PLanguage::french, "fra", {"ff", "fm"}},
    {MultilingualG2PLanguage::hindi, "hin", {"hf", "hm"}},
    {MultilingualG2PLanguage::italian, "ita", {"if", "im"}},
    {MultilingualG2PLanguage::japanese, "jpn", {"jf", "jm"}},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", {"pf", "pm"}},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", {"zf", "zm"}},
};
static_assert(std::size(languageTable) == 9);

}  // namespace

const std::array<MultilingualG2PLanguage, 9>& allMultilingualG2PLanguages() {
    static const std::array<MultilingualG2PLanguage, 9> all = [] {
        std::array<MultilingualG2PLanguage, 9> out{};
        for (size_t i = 0; i < out.size(); ++i) out[i] = languageTable[i].language;
        return out;
    }();
    return all;
}

// Valid only for the nine enumerators, because the row is found by position rather than searched
// for.
std::string rawValue(MultilingualG2PLanguage language) { return languageTable[static_cast<size_t>(language)].code; }

// The comparison is exact and case-sensitive: "spa" gives spanish and "SPA" gives absent.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) {
    for (const auto& row : languageTable)
        if (raw == row.code) return row.language;
    return std::nullopt;
}

std::string charsiuCode(MultilingualG2PLanguage language) { return rawValue(language); }

// For French this gives "<fra>: ".
std::string prefix(MultilingualG2PLanguage language) { return "<" + charsiuCode(language) + ">: "; }

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
    // Counts user-perceived characters, not bytes, and compares the first two of them; a voice
    // beginning "ff" gives french, and a one-character voice gives absent.
    if (platform::text::characterCount(voice) < 2) return std::nullopt;
    const auto pair = voice.substr(0, platform::text::prefixLength(voice, 2));
    for (const auto& row : languageTable)
        if (pair == row.voices[0] || pair == row.voices[1]) return row.language;
    return std::nullopt;
}

MultilingualG2PError::MultilingualG2PError(Kind kind, std::string message, std::string payload)
    : Error(std::move(message)), kind_(kind), payload_(std::move(payload)) {}
MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string s) {
    return MultilingualG2PError(Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + s, s);
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return MultilingualG2PError(Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed.");
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return MultilingualG2PError(Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed.");
}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared() { return shared(std::nullopt); }

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<std::filesystem::path>& directory) {
    return G2PSupport::sharedModel<MultilingualG2PModel>(directory);
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<std::filesystem::path> directory)
    : modelsDirectory_(std::move(directory)) {}

std::filesystem::path MultilingualG2PModel::kokoroDirectory() const {
    return G2PSupport::kokoroDirectory(modelsDirectory_);
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard guard(lock_);
    loadIfNeeded();
}

void MultilingualG2PModel::loadIfNeeded() {
    // The models are loaded once; a failed attempt leaves a member empty, and the next call tries
    // again.
    if (encoder_ && decoder_) return;
    const auto folder = kokoroDirectory();
    // Both bundles are checked before either one loads, so either missing file is reported before
    // any model is loaded.
    for (const char* name : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        const auto bundle = folder / name;
        if (!std::filesystem::exists(bundle))
            throw MultilingualG2PError::modelLoadFailed(std::string(name) + " not found at " + bundle.string());
    }
    encoder_ = G2PSupport::loadCpuOnly(folder / "MultilingualG2PEncoder.mlmodelc");
    decoder_ = G2PSupport::loadCpuOnly(folder / "MultilingualG2PDecoder.mlmodelc");
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard guard(lock_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Outside CI, load errors reach the caller; with CI set they become an absent result,
        // while prediction errors below still throw.
        if (!G2PSupport::runningInCI()) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::string text = prefix(language) + std::string(word);
    std::vector<int64_t> ids;
    ids.reserve(text.size());
    // Each UTF-8 byte of the prefix plus the word becomes one id shifted by byteOffset, so a word
    // of n bytes after "<spa>: " gives n + 7 ids.
    for (const unsigned char byte : text) ids.push_back(byte + byteOffset);
    // A word longer than the encoder accepts would fail the prediction: no pronunciation instead.
    if (const auto bound = G2PSupport::declaredLengthBound(*encoder_, "input_ids");
        bound && static_cast<int64_t>(ids.size()) > *bound) {
        logger_.warning("Multilingual G2P input of " + std::to_string(ids.size()) +
                        " bytes exceeds the encoder's limit of " + std::to_string(*bound) +
                        ", returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    const auto inputIds = G2PSupport::int32Row(ids);
    // Every position is real input, so the attention mask is all ones; the same mask is passed to
    // the decoder as encoder_attention_mask.
    const auto mask = G2PSupport::int32Row(std::vector<int64_t>(ids.size(), 1));

    MLFeatureValue hidden;
    try {
        const MLDictionaryFeatureProvider input(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{"input_ids", inputIds}, {"attention_mask", mask}});
        const auto states = multiArrayOutput(*encoder_->prediction(input), "last_hidden_state");
        if (!states) throw MultilingualG2PError::encoderPredictionFailed();
        hidden = MLFeatureValue(states);
    } catch (...) {
        // Any encoder exception, including the one thrown just above, becomes
        // encoderPredictionFailed.
        throw MultilingualG2PError::encoderPredictionFailed();
    }

    std::vector<int64_t> generated;
    for (int64_t step = 0; step < maxDecodeSteps; ++step) {
        // The decoder input is rebuilt each step as padTokenId followed by every id generated so
        // far, with no cached state.
        std::vector<int64_t> decoderIds{padTokenId};
        decoderIds.insert(decoderIds.end(), generated.begin(), generated.end());
        std::shared_ptr<MLMultiArray> logits;
        try {
            const MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
                {"decoder_input_ids", MLFeatureValue(G2PSupport::int32Row(decoderIds))},
                {"encoder_hidden_states", hidden},
                {"encoder_attention_mask", MLFeatureValue(mask)}});
            logits = multiArrayOutput(*decoder_->prediction(input), "logits");
        } catch (...) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
        // The last row predicts the next id: after two generated ids the input holds three, and
        // row 2 is read.
        const int64_t next = G2PSupport::argmaxOfRow(*logits, static_cast<int64_t>(decoderIds.size()) - 1);
        // The eos id ends decoding and is not kept; without it, decoding stops after
        // maxDecodeSteps ids.
        if (next == eosTokenId) break;
        generated.push_back(next);
    }

    std::string bytes;
    for (const int64_t id : generated)
        if (id - byteOffset >= 0 && id - byteOffset <= 255) bytes += static_cast<char>(id - byteOffset);
    // Invalid UTF-8 anywhere rejects the whole result instead of being repaired.
    if (bytes.empty() || !platform::text::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> characters;
    for (const auto cluster : platform::text::characters(bytes)) {
        // A cluster is blank only if every scalar in it is a tab or a space separator. Blank
        // clusters are dropped, and every other cluster, newlines included, is kept as one string.
        bool blank = true;
        for (const char32_t scalar : platform::text::scalars(cluster))
            if (!(scalar == U'\t' || platform::text::scalar::generalCategory(scalar) ==
                                         platform::text::GeneralCategory::spaceSeparator))
                blank = false;
        if (!blank) characters.emplace_back(cluster);
    }
    // When every cluster was blank, this returns an empty list rather than absent.
    return characters;
}

}  // namespace tessaphone
