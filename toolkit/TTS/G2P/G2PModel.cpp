/*
 * Turns one word into phoneme tokens with a neural encoder-decoder that is loaded lazily from the
 * kokoro asset folder. loadIfNeeded checks and reads g2p_vocab.json (grapheme ids, phoneme strings
 * and optional special-token ids), then loads both compiled models on the CPU. phonemize and
 * ensureModelsAvailable take the object's lock before calling it, so loading and decoding never
 * overlap. phonemizeLoaded maps grapheme clusters to ids and runs the encoder once. It then
 * decodes greedily, one id per decoder call, and maps the ids back to phoneme strings; instances
 * are shared per models directory through G2PSupport's registry.
 */
#include "toolkit/TTS/G2P/G2PModel.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/G2P/G2PSupport.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

G2PModelError::G2PModelError(Kind kind, std::string message, std::string payload)
    : Error(std::move(message)), kind_(kind), payload_(std::move(payload)) {}

// The payload keeps the bare detail, so callers can read it without the message's fixed prefix.
G2PModelError G2PModelError::vocabLoadFailed(std::string s) {
    return G2PModelError(Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + s, s);
}
G2PModelError G2PModelError::modelLoadFailed(std::string s) {
    return G2PModelError(Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + s, s);
}
G2PModelError G2PModelError::encoderPredictionFailed() {
    return G2PModelError(Kind::encoderPredictionFailed, "G2P encoder prediction failed.");
}
G2PModelError G2PModelError::decoderPredictionFailed() {
    return G2PModelError(Kind::decoderPredictionFailed, "G2P decoder prediction failed.");
}

namespace {

// Every structural problem in the vocabulary file raises this one error, with no detail about
// which key failed.
G2PModelError invalidStructure() { return G2PModelError::vocabLoadFailed("invalid JSON structure"); }

/// A JSON integer that fits 32 bits; anything else makes the vocabulary invalid.
int64_t id32(const nlohmann::json& value) {
    // Floats and strings are rejected, not converted; nlohmann stores integers written without a
    // minus sign as unsigned, so those take the first branch.
    if (!value.is_number_integer()) throw invalidStructure();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        // Only the upper end can be exceeded here: 2147483648 throws and 2147483647 passes.
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw invalidStructure();
        return static_cast<int64_t>(u);
    }
    const auto i = value.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) throw invalidStructure();
    return i;
}

/// A decimal integer key with an optional sign; absent for other keys. A decimal key that does not
/// fit 32 bits makes the vocabulary invalid.
std::optional<int64_t> decimalKey(const std::string& key) {
    std::string_view digits = key;
    // The sign is skipped only for the digit check; a lone "+" or "-" leaves nothing behind and is
    // not a decimal key.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars accepts a leading '-' but not '+', so only a plus sign is cut before parsing:
    // "+7" parses "7", while "-7" is parsed as is.
    const std::string_view text = key.front() == '+' ? std::string_view(key).substr(1) : std::string_view(key);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Getting here means the key is all digits, so the only failure is a value outside int32, such
    // as "4294967296", which throws instead of skipping the key.
    if (error != std::errc() || end != text.data() + text.size()) throw invalidStructure();
    return value;
}

}  // namespace

std::shared_ptr<G2PModel> G2PModel::shared() { return shared(std::nullopt); }

// Equal registry keys return the same live instance, so two engines on one folder share its lock
// and its loaded models.
std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<std::filesystem::path>& directory) {
    return G2PSupport::sharedModel<G2PModel>(directory);
}

G2PModel::G2PModel(std::optional<std::filesystem::path> directory) : modelsDirectory_(std::move(directory)) {}

std::filesystem::path G2PModel::kokoroDirectory() const { return G2PSupport::kokoroDirectory(modelsDirectory_); }

void G2PModel::ensureModelsAvailable() {
    std::lock_guard guard(lock_);
    loadIfNeeded();
}

void G2PModel::loadIfNeeded() {
    // A load that threw part-way leaves encoder_ or decoder_ empty, so the next call retries the
    // whole load, vocabulary included.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const auto folder = kokoroDirectory();
    const auto vocabularyFile = folder / "g2p_vocab.json";
    if (!std::filesystem::exists(vocabularyFile))
        throw G2PModelError::vocabLoadFailed("g2p_vocab.json not found at " + vocabularyFile.string());
    std::ifstream stream(vocabularyFile, std::ios::binary);
    if (!stream) throw std::filesystem::filesystem_error("cannot read", vocabularyFile,
                                                         std::make_error_code(std::errc::permission_denied));
    std::stringstream text;
    text << stream.rdbuf();
    // Malformed JSON throws the parser's own exception, not a G2PModelError.
    const auto document = nlohmann::json::parse(text.str());
    if (!document.is_object()) throw invalidStructure();
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object() || phonemes == document.end() || !phonemes->is_object())
        throw invalidStructure();
    std::map<std::string, int64_t> graphemeToId;
    for (const auto& [key, value] : graphemes->items()) {
        // Each value is checked before its key, so an out-of-range id fails the whole file even
        // under a key that is then dropped. Keys of more than one character are skipped, and keys
        // are stored in NFC so they match the NFC clusters that phonemizeLoaded looks up.
        const int64_t id = id32(value);
        if (platform::text::isSingleCharacter(key)) graphemeToId[platform::text::nfc(key)] = id;
    }
    std::map<int64_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        // Every value must be a string, but only decimal keys are kept; a non-decimal key such as
        // "pad" is ignored.
        if (!value.is_string()) throw invalidStructure();
        if (const auto id = decimalKey(key)) idToPhoneme[*id] = value.get<std::string>();
    }
    // A missing or non-integer special id keeps its default; only an integer outside 32 bits
    // throws.
    auto optionalId = [&](const char* name) -> std::optional<int64_t> {
        const auto found = document.find(name);
        if (found == document.end() || !found->is_number_integer()) return std::nullopt;
        return id32(*found);
    };
    const auto bos = optionalId("bos_token_id");
    const auto eos = optionalId("eos_token_id");
    const auto unk = optionalId("unk_token_id");
    // Members change only after the whole vocabulary has parsed, so a throw above leaves no
    // partial vocabulary behind.
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    if (bos) bosTokenId_ = *bos;
    if (eos) eosTokenId_ = *eos;
    if (unk) unkTokenId_ = *unk;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");
    // Both bundles are checked before either one loads, so a missing decoder is reported without
    // first loading the encoder.
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        const auto bundle = folder / name;
        if (!std::filesystem::exists(bundle))
            throw G2PModelError::modelLoadFailed(std::string(name) + " not found at " + bundle.string());
    }
    encoder_ = G2PSupport::loadCpuOnly(folder / "G2PEncoder.mlmodelc");
    decoder_ = G2PSupport::loadCpuOnly(folder / "G2PDecoder.mlmodelc");
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard guard(lock_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Outside CI, any load error reaches the caller; with CI set it becomes an absent result.
        // Prediction errors from phonemizeLoaded are never caught here.
        if (!G2PSupport::runningInCI()) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    return phonemizeLoaded(word);
}

std::optional<std::vector<std::string>> G2PModel::phonemizeLoaded(std::string_view word) {
    // Guards against an object whose load stopped part-way.
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;
    // Each grapheme cluster becomes one id, and an unknown cluster becomes the unk id; for
    // example, "cat" gives bos, c, a, t, eos, which is five ids.
    std::vector<int64_t> inputIds{bosTokenId_};
    for (const auto cluster : platform::text::characters(word)) {
        const auto found = graphemeToId_->find(platform::text::nfc(cluster));
        inputIds.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    }
    inputIds.push_back(eosTokenId_);
    // A word longer than the encoder accepts would fail the prediction, and with it the caller's whole
    // request: it is a word without pronunciation instead.
    if (const auto bound = G2PSupport::declaredLengthBound(*encoder_, "input_ids");
        bound && static_cast<int64_t>(inputIds.size()) > *bound) {
        logger_.warning("G2P input of " + std::to_string(inputIds.size()) + " ids exceeds the encoder's limit of " +
                        std::to_string(*bound) + ", returning nil for word: " + std::string(word));
        return std::nullopt;
    }

    MLFeatureValue hidden;
    try {
        const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"input_ids", G2PSupport::int32Row(inputIds)}});
        const auto result = encoder_->prediction(input);
        const auto states = multiArrayOutput(*result, "encoder_hidden_states");
        if (!states) throw G2PModelError::encoderPredictionFailed();
        hidden = MLFeatureValue(states);
    } catch (...) {
        throw G2PModelError::encoderPredictionFailed();
    }

    // Greedy decoding starts from bos. Each step feeds the whole prefix again with no cached
    // state, so step k runs the decoder over k+1 ids.
    std::vector<int64_t> ids{bosTokenId_};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<int64_t>(ids.size());
        std::vector<int64_t> positions(ids.size());
        // Position ids start at 2: a prefix of three ids gets positions 2, 3 and 4.
        for (int64_t j = 0; j < n; ++j) positions[static_cast<size_t>(j)] = j + 2;
        auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n, n}, MLMultiArrayDataType::float32);
        auto* maskData = static_cast<float*>(mask->dataPointer());
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) maskData[i * n + j] = j > i ? -10000.0f : 0.0f;
        std::shared_ptr<MLMultiArray> logits;
        try {
            const MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
                {"decoder_input_ids", MLFeatureValue(G2PSupport::int32Row(ids))},
                {"encoder_hidden_states", hidden},
                {"position_ids", MLFeatureValue(G2PSupport::int32Row(positions))},
                {"causal_mask", MLFeatureValue(mask)}});
            logits = multiArrayOutput(*decoder_->prediction(input), "logits");
        } catch (...) {
            throw G2PModelError::decoderPredictionFailed();
        }
        if (!logits) throw G2PModelError::decoderPredictionFailed();
        // Only the last row's logits choose the next id, and ties go to the lowest id.
        const int64_t next = G2PSupport::argmaxOfRow(*logits, n - 1);
        // The eos id is never appended; without it, the loop ends after 64 steps with at most 65
        // ids, bos included.
        if (next == eosTokenId_) break;
        ids.push_back(next);
    }

    std::vector<std::string> phonemes;
    for (const int64_t id : ids) {
        // Id 0 and the special ids are dropped, as are ids with no phoneme entry, so the output
        // can be shorter than the decoded ids.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    // A word that decodes only to special or unmapped ids gives absent rather than an empty list.
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace tessaphone
