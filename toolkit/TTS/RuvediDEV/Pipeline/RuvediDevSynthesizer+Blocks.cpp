// The per-step building blocks of the Pocket frame loops and the Mimi decoding step.

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Array = RuvediDevSynthesizer::Array;

// A function-local static, so the logger is built on first use and shared by every later call.
const AppLogger& logger() {
    static const AppLogger instance("RuvediDevSynthesizer");
    return instance;
}

// Per-thread pointer: each thread sees only the store it bound itself.
thread_local RuvediDevModelStore* boundStore = nullptr;

Array floatArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Copies the smaller of count and values.size(), so a short value list fills only the start of the
// array.
Array filledArray(std::vector<int64_t> shape, const std::vector<float>& values, std::size_t count) {
    auto array = floatArray(std::move(shape));
    auto* data = static_cast<float*>(array->dataPointer());
    const auto copied = std::min(count, values.size());
    std::memcpy(data, values.data(), copied * sizeof(float));
    return array;
}

/// The first `count` values as float32, widening float16 value by value.
std::vector<float> readFloats(const MLMultiArray& array, int64_t count) {
    // A contiguous float32 array is copied in one block; other arrays are read by flat index
    // through value(i).
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

}  // namespace

RuvediDevModelStore* RuvediDevSynthesizer::Context::modelStore() { return boundStore; }

// Bindings nest: each saves the store bound before it and restores it on destruction, so when an
// inner binding ends the outer store is back.
RuvediDevSynthesizer::Context::Binding::Binding(RuvediDevModelStore* store) : previous_(boundStore) {
    boundStore = store;
}

RuvediDevSynthesizer::Context::Binding::~Binding() { boundStore = previous_; }

std::vector<std::vector<float>> RuvediDevSynthesizer::embedText(const std::string& normalized,
                                                                const RuvediDevConstantsBundle& constants) {
    // Empty text skips the tokenizer and yields no rows.
    return embedTokens(normalized.empty() ? std::vector<int64_t>{} : constants.tokenizer.encode(normalized), constants);
}

std::vector<std::vector<float>> RuvediDevSynthesizer::embedTokens(const std::vector<int64_t>& ids,
                                                                  const RuvediDevConstantsBundle& constants) {
    std::vector<std::vector<float>> rows;
    if (ids.empty()) return rows;
    const auto width = static_cast<std::size_t>(RuvediDevConstants::embeddingDim);
    // The row count is the table size divided by the embedding width, rounded down, so a trailing
    // partial row is never used.
    const auto count = static_cast<int64_t>(constants.textEmbedTable.size() / width);
    if (count < 1) throw RuvediDEVError::processingFailed("RuvediDEV text embedding table holds no row");
    rows.reserve(ids.size());
    for (auto id : ids) {
        // Out-of-range IDs are clamped with a warning instead of rejected: with 100 rows, ID 150
        // reads row 99 and ID -3 reads row 0.
        if (id < 0 || id >= count) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(count) +
                             "), clamping");
            id = std::clamp<int64_t>(id, 0, count - 1);
        }
        const auto begin = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(id) * static_cast<std::ptrdiff_t>(width);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return rows;
}

RuvediDevSynthesizer::Array RuvediDevSynthesizer::createBosEmbedding(const std::vector<float>& bosEmbedding) {
    return filledArray({RuvediDevConstants::latentDim}, bosEmbedding, RuvediDevConstants::latentDim);
}

RuvediDevSynthesizer::Array RuvediDevSynthesizer::createNaNSequence() {
    return filledArray({1, 1, RuvediDevConstants::latentDim},
                       std::vector<float>(RuvediDevConstants::latentDim, std::numeric_limits<float>::quiet_NaN()),
                       RuvediDevConstants::latentDim);
}

RuvediDevSynthesizer::Array RuvediDevSynthesizer::createSequenceFromLatent(const std::vector<float>& latent) {
    return filledArray({1, 1, RuvediDevConstants::latentDim}, latent, RuvediDevConstants::latentDim);
}

void RuvediDevSynthesizer::validateTemperature(float temperature) {
    // NaN, infinities and negative values fail; zero is allowed and makes the flow noise all zero,
    // since the noise is scaled by its square root.
    if (!std::isfinite(temperature) || temperature < 0) {
        throw RuvediDEVError::processingFailed("RuvediDEV temperature must be a finite value of at least 0, got " +
                                               std::to_string(temperature));
    }
}

std::vector<float> RuvediDevSynthesizer::flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                    const platform::ml::MLModel& model, SeededRNG& rng) {
    constexpr int64_t dim = RuvediDevConstants::latentDim;
    const float scale = std::sqrt(temperature);
    const float smallest = std::numeric_limits<float>::denorm_min();
    std::vector<float> noise(dim);
    for (auto& value : noise) {
        // Two draws per value feed a Box-Muller transform: each draw is scaled by 2^-24, u1 also
        // gets the smallest denormal added so log never sees zero, and the result is a normal
        // sample with variance equal to the temperature.
        const auto k1 = rng.next(16777217U);
        const auto k2 = rng.next(16777217U);
        const float u1 = static_cast<float>(k1) * 0x1p-24F + smallest;
        const float u2 = static_cast<float>(k2) * 0x1p-24F;
        value = scale * std::sqrt(-2.0F * std::log(u1)) * std::cos(6.283185F * u2);
    }
    Inputs inputs;
    inputs["transformer_out"] = MLFeatureValue(reshapeToFlat(transformerOut, RuvediDevConstants::transformerDim));
    inputs["latent_init"] = MLFeatureValue(filledArray({1, dim}, noise, dim));
    const auto output = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    std::string name = "latent_final";
    const auto& names = model.modelDescription().outputDescriptionsByName;
    // When the model has no latent_final output, the first name in its output description is used;
    // with no outputs the name is empty and the check below throws.
    if (!names.contains(name)) name = names.empty() ? std::string() : names.begin()->first;
    const auto value = output->featureValue(name);
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue() ||
        value->multiArrayValue()->count() < dim) {
        throw RuvediDEVError::processingFailed("Missing fused flow decoder latent_final output");
    }
    return readFloats(*value->multiArrayValue(), dim);
}

int64_t RuvediDevSynthesizer::estimateMaxFrames(std::string_view text) {
    // Counts words as runs of characters other than the space, with only the space character
    // separating them.
    int64_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    // Adds two words of allowance at 12.5 frames each and truncates: "hello there world" gives (3
    // + 2) * 12.5 = 62, and empty text gives 25.
    return static_cast<int64_t>(static_cast<double>(words + 2) * 12.5);
}

RuvediDevSynthesizer::MimiState RuvediDevSynthesizer::loadMimiInitialState(const std::filesystem::path& root,
                                                                           const RuvediDevMimiKeys& mimiKeys) {
    MimiState state;
    const auto folder = root / "constants_bin" / "mimi_init_state";
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto array = floatArray(shape);
        int64_t count = 1;
        // A shape with a zero dimension holds no data, so its array is stored without being
        // cleared or filled from disk.
        bool empty = false;
        for (const auto dimension : shape) {
            if (dimension == 0) empty = true;
            count *= dimension;
        }
        if (!empty) {
            // Tensors start zeroed; a file whose size differs from the element count times the
            // size of a float is ignored, and the tensor stays zero.
            std::memset(array->dataPointer(), 0, static_cast<std::size_t>(count) * sizeof(float));
            const auto file = folder / (name + ".bin");
            std::error_code error;
            // The error_code overload keeps a failed existence check from throwing; such a failure
            // is treated as a missing file.
            if (std::filesystem::exists(file, error)) {
                std::ifstream in(file, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Reading to the end sets eof along with fail, so only a failure before the end
                // throws.
                if (!in && !in.eof()) {
                    throw std::filesystem::filesystem_error("cannot read Mimi initial state", file,
                                                            std::make_error_code(std::errc::io_error));
                }
                if (bytes.size() == static_cast<std::size_t>(count) * sizeof(float)) {
                    std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
                }
            }
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

std::vector<float> RuvediDevSynthesizer::runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                        const platform::ml::MLModel& model,
                                                        const RuvediDevMimiKeys& mimiKeys) {
    constexpr int64_t frame = RuvediDevConstants::samplesPerFrame;
    Inputs inputs;
    inputs["latent"] = MLFeatureValue(filledArray({1, RuvediDevConstants::latentDim}, latent, RuvediDevConstants::latentDim));
    // Each mapped state input must already be in state, from loadMimiInitialState or from a
    // previous call.
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto found = state.tensors.find(pair.input);
        if (found == state.tensors.end()) {
            throw RuvediDEVError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        }
        inputs[pair.input] = MLFeatureValue(found->second);
    }
    const auto output = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    const auto audio = output->featureValue(mimiKeys.audioOutput);
    if (!audio || audio->type() != platform::ml::MLFeatureType::multiArray || !audio->multiArrayValue() ||
        audio->multiArrayValue()->count() < frame) {
        throw RuvediDEVError::processingFailed("Missing Mimi audio output");
    }
    // Only the first samplesPerFrame values are returned.
    auto samples = readFloats(*audio->multiArrayValue(), frame);
    // A non-finite sample would turn into silence in the WAV writer, and an infinite peak would
    // flatten the whole utterance: end the stream instead.
    for (const float sample : samples) {
        if (!std::isfinite(sample)) throw RuvediDEVError::processingFailed("Mimi decoder produced non-finite audio");
    }
    // State is replaced only after the audio has passed its checks, so a throw above leaves the
    // previous state in place; each output is stored under its input name so the next call feeds
    // it back.
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto next = output->featureValue(pair.output);
        if (!next || next->type() != platform::ml::MLFeatureType::multiArray || !next->multiArrayValue()) {
            throw RuvediDEVError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        }
        state.tensors[pair.input] = next->multiArrayValue();
    }
    return samples;
}

}  // namespace tessaphone
