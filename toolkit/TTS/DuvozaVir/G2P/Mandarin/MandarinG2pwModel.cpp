/*
 * Runs the polyphone classifier over one sentence. The constructor checks that the model declares
 * every input and a "probs" output matching the catalog's label count, then settles the token
 * length. disambiguate encodes the sentence once and, for each target character, adds a candidate
 * mask, a character id and a token position. It then predicts and keeps the bopomofo label of the
 * best-scoring candidate. Inputs are copied byte for byte into 32-bit multi-arrays, outputs are
 * read back as floats, and each call holds the object's mutex throughout.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <cstring>
#include <limits>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Renders a shape for error messages, e.g. {1, 64} as "[1, 64]".
std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

template <typename T>
std::shared_ptr<MLMultiArray> makeArray(const std::vector<T>& values, const std::vector<int64_t>& shape,
                                        MLMultiArrayDataType dataType) {
    // The value count must equal the product of the shape: shape {1, 64} needs 64 values, and an
    // empty shape needs exactly one.
    int64_t product = 1;
    for (const auto size : shape) product *= size;
    if (product != static_cast<int64_t>(values.size())) {
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(product) +
                                                               " elements for shape " + shapeText(shape) + ", got " +
                                                               std::to_string(values.size()));
    }
    // The bytes are copied raw, so T's width must match the 4-byte elements of the int32 or
    // float32 array the caller names in dataType.
    static_assert(sizeof(T) == 4, "the model's inputs are 32-bit integers and floats");
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // The copy is skipped for no values, since data() of an empty vector need not point anywhere.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

std::vector<float> flatten(const MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    // A bulk copy is only correct for float32 in contiguous storage; any other type or layout is
    // read element by element through value(i) and converted.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (int64_t i = 0; i < array.count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// The declared last dimension of a multi-array feature, when it declares a shape.
std::optional<int64_t> declaredLastDimension(const platform::ml::MLFeatureDescription& feature) {
    // A feature with no multi-array constraint or an empty declared shape yields nullopt, so
    // callers skip the check.
    if (!feature.multiArrayConstraint || feature.multiArrayConstraint->shape.empty()) return std::nullopt;
    return feature.multiArrayConstraint->shape.back();
}

// Throws signatureMismatch on the first input from Feature::inputs that is missing, or when
// "probs" is missing or declares a label count other than the catalog's. Returns the declared last
// dimension of "input_ids", which the constructor uses as the token length.
std::optional<int64_t> validate(const platform::ml::MLModel& model, int64_t labelCount) {
    const auto& description = model.modelDescription();
    for (const auto& name : MandarinG2pwModel::Feature::inputs()) {
        if (!description.inputDescriptionsByName.contains(name)) {
            throw MandarinG2pwModel::InferenceError::signatureMismatch("missing input '" + name + "'");
        }
    }
    const auto probs = description.outputDescriptionsByName.find(MandarinG2pwModel::Feature::probs);
    if (probs == description.outputDescriptionsByName.end()) {
        throw MandarinG2pwModel::InferenceError::signatureMismatch("missing output 'probs'");
    }
    if (const auto labels = declaredLastDimension(probs->second); labels && *labels != labelCount) {
        throw MandarinG2pwModel::InferenceError::signatureMismatch(
            "model emits " + std::to_string(*labels) + " labels but POLYPHONIC_CHARS.txt defines " +
            std::to_string(labelCount));
    }
    // The loop above has already required "input_ids", so at() finds it here.
    return declaredLastDimension(description.inputDescriptionsByName.at(MandarinG2pwModel::Feature::inputIds));
}

}  // namespace

// Built once on first use; the order is the one the header documents as the input order.
const std::vector<std::string>& MandarinG2pwModel::Feature::inputs() {
    static const std::vector<std::string> names = {inputIds, attentionMask, tokenTypeIds,
                                                   phonemeMask, charIds,     positionIds};
    return names;
}

// detail() keeps the bare name or message, while the error text carries the prefix.
MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
    return InferenceError(Kind::missingOutput, "g2pW model output '" + name + "' is missing", name);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string message) {
    return InferenceError(Kind::shapeMismatch, "g2pW shape mismatch: " + message, message);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::signatureMismatch(std::string message) {
    return InferenceError(Kind::signatureMismatch, "g2pW model signature mismatch: " + message, message);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    // The model's declared "input_ids" length, when present, replaces the maxLength argument.
    const auto declared = validate(*model_, static_cast<int64_t>(catalog_.labels().size()));
    if (declared) {
        // A declared length of 2 still passes, but it holds only [CLS] and [SEP] and leaves no
        // token for any character.
        if (*declared < 2) {
            throw InferenceError::signatureMismatch("input 'input_ids' declares " + std::to_string(*declared) +
                                                    " tokens; [CLS] and [SEP] need at least 2");
        }
        maxLength_ = *declared;
    }
    // This catches a too-small maxLength argument when the model declares no length.
    if (maxLength_ < 2) {
        throw InferenceError::signatureMismatch("a length of " + std::to_string(maxLength_) +
                                                " tokens leaves no room for [CLS] and [SEP]");
    }
}

// Reads the vocabulary, then the catalog, then the model; the first step that throws stops the
// rest.
std::unique_ptr<MandarinG2pwModel> MandarinG2pwModel::load(const std::filesystem::path& folder) {
    auto tokenizer = MandarinBertTokenizer::load(folder / "vocab.txt");
    const std::string catalogText = platform::sys::readFile(folder / "POLYPHONIC_CHARS.txt");
    // Text that is not valid UTF-8 becomes a system_error with illegal_byte_sequence naming the
    // catalog file.
    if (!platform::text::isValidUtf8(catalogText)) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "not UTF-8 text: " + (folder / "POLYPHONIC_CHARS.txt").string());
    }
    MandarinPolyphoneCatalog catalog(catalogText);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    auto model = platform::ml::MLModel::load(folder / "g2pw.mlmodelc", configuration);
    return std::make_unique<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog));
}

// Candidates {1, 3} with labelCount 5 give [0, 1, 0, 1, 0]. Ids outside [0, labelCount) are
// dropped, and a negative labelCount gives an empty mask.
std::vector<float> MandarinG2pwModel::phonemeMask(const std::vector<int64_t>& candidates, int64_t labelCount) {
    std::vector<float> mask(static_cast<size_t>(std::max<int64_t>(labelCount, 0)), 0.0f);
    for (const auto id : candidates) {
        if (id >= 0 && id < labelCount) mask[static_cast<size_t>(id)] = 1.0f;
    }
    return mask;
}

std::map<int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                               const std::vector<int64_t>& targets) {
    std::map<int64_t, std::string> result;
    // With no targets the call returns without locking or encoding.
    if (targets.empty()) return result;
    // The lock covers encoding and every prediction, so concurrent calls on one object run one
    // after another.
    std::lock_guard lock(mutex_);
    // Encoded once for all targets. Each of the three sentence vectors must hold exactly
    // maxLength_ entries, or makeArray throws shapeMismatch.
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const std::vector<int64_t> sentenceShape = {1, maxLength_};
    const auto inputIds = makeArray(encoded.inputIds, sentenceShape, MLMultiArrayDataType::int32);
    const auto attentionMask = makeArray(encoded.attentionMask, sentenceShape, MLMultiArrayDataType::int32);
    const auto tokenTypeIds = makeArray(encoded.tokenTypeIds, sentenceShape, MLMultiArrayDataType::int32);
    const auto labelCount = static_cast<int64_t>(catalog_.labels().size());
    const auto encodedCount = static_cast<int64_t>(encoded.tokenPositionForChar.size());
    for (const int64_t target : targets) {
        // A target is skipped when it lies outside chars or past the characters the encoding maps
        // to tokens, as when a long sentence is cut to maxLength_.
        if (target < 0 || target >= static_cast<int64_t>(chars.size()) || target >= encodedCount) continue;
        const std::string& character = chars[static_cast<size_t>(target)];
        const auto* candidates = catalog_.candidates(character);
        const auto index = catalog_.charIndex().find(character);
        // A target is also skipped when the character has no candidates or no entry in the
        // character index.
        if (!candidates || candidates->empty() || index == catalog_.charIndex().end()) continue;
        const auto mask = phonemeMask(*candidates, labelCount);
        // This is the character's token index in the encoded sentence, sent as "position_ids".
        const int64_t position = encoded.tokenPositionForChar[static_cast<size_t>(target)];
        const platform::ml::MLDictionaryFeatureProvider inputs(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {Feature::inputIds, inputIds},
            {Feature::attentionMask, attentionMask},
            {Feature::tokenTypeIds, tokenTypeIds},
            {Feature::phonemeMask,
             makeArray(mask, {1, static_cast<int64_t>(mask.size())}, MLMultiArrayDataType::float32)},
            {Feature::charIds, makeArray(std::vector<int32_t>{static_cast<int32_t>(index->second)}, {1},
                                         MLMultiArrayDataType::int32)},
            {Feature::positionIds,
             makeArray(std::vector<int32_t>{static_cast<int32_t>(position)}, {1}, MLMultiArrayDataType::int32)},
        });
        const auto output = model_->prediction(inputs);
        const auto probs = output ? output->featureValue(Feature::probs) : std::nullopt;
        // A failed prediction, or a "probs" value that is missing or not an array, throws instead
        // of skipping the target.
        if (!probs || !probs->multiArrayValue()) throw InferenceError::missingOutput(Feature::probs);
        const auto scores = flatten(*probs->multiArrayValue());
        // If no candidate falls inside the scores, the first candidate stands. Because the
        // comparison is strict, a tie keeps the earlier candidate.
        int64_t choice = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (const int64_t candidate : *candidates) {
            if (candidate >= 0 && candidate < static_cast<int64_t>(scores.size()) &&
                scores[static_cast<size_t>(candidate)] > best) {
                best = scores[static_cast<size_t>(candidate)];
                choice = candidate;
            }
        }
        // A choice with no label in the catalog leaves the target out of the result.
        if (auto label = catalog_.bopomofo(choice)) result[target] = std::move(*label);
    }
    return result;
}

}  // namespace tessaphone
