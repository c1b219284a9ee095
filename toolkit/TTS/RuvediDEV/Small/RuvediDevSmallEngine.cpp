/*
 * Runs a small stateful speech pack one frame at a time. `RuvediDevSmallModels::load` picks the
 * functions of the state bundle for the chosen Mimi precision: a fused `generate_decode`, or
 * `generate` plus a separate CPU-only Mimi decoder. The engine constructor checks the decoder's
 * feature shapes and the declared state sizes against the pack's descriptors before it creates the
 * model state. Voices enter as fp16 key/value snapshots through `reset`, and `prefill` appends
 * conditioning rows in windows. `generateDecodeFrame` then yields one latent, one audio frame and
 * an end-of-speech logit per call. Position, Mimi frame, model state and convolution state are
 * shared and guarded by one mutex.
 */
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallEngine.hpp"

#include <algorithm>
#include <cstring>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/ModelFeatureShapes.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateArrays.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using EngineError = RuvediDevSmallEngine::EngineError;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

using RuvediDevStateArrays::float32Array;

// Turns an absent multi-array output into `missingOutput`, so callers can dereference the result
// without checking it.
ArrayPtr requiredOutput(const platform::ml::MLFeatureProvider& output, const std::string& name) {
    auto array = multiArrayOutput(output, name);
    if (!array) throw EngineError::missingOutput(name);
    return array;
}

// Returns exactly `count` floats from the front of the array, and throws `outputShapeMismatch`
// when there are fewer. Only a contiguous float32 array is block-copied. Any other type or layout,
// fp16 for example, goes element by element through `value(i)`, which converts each element.
std::vector<float> readFloats(const MLMultiArray& array, const std::string& name, int64_t count) {
    if (array.count() < count) throw EngineError::outputShapeMismatch(name, count, array.count());
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        // The guard keeps `memcpy` away from the data pointers of empty buffers.
        if (count > 0) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// This is the product of the dimensions, so {1, 32, 64} gives 2048. An empty shape gives 1.
int64_t elementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    return count;
}

/// The element count of a feature's multi-array constraint; `unexpectedInput` without one.
std::vector<int64_t> featureShape(const std::map<std::string, platform::ml::MLFeatureDescription>& features,
                                  const std::string& name) {
    // Both an unknown name and a feature with no multi-array constraint raise `unexpectedInput`.
    // This includes the output lookups made by the constructor.
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint) throw EngineError::unexpectedInput(name);
    return found->second.multiArrayConstraint->shape;
}

// `layerName("k_cache", 3)` gives "k_cache3", the name of that layer's state buffer.
std::string layerName(const char* kind, int64_t layer) { return kind + std::to_string(layer); }

}  // namespace

// ---- errors ------------------------------------------------------------------------------------

EngineError EngineError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, "RuvediDEV small: model output '" + name + "' missing"};
}
EngineError EngineError::stateBufferMismatch(const std::string& name, int64_t expected, int64_t actual) {
    return {Kind::stateBufferMismatch, "RuvediDEV small: state buffer '" + name + "' has " + std::to_string(actual) +
                                           " elements, expected " + std::to_string(expected)};
}
EngineError EngineError::unsupportedStateLayout(const std::string& name) {
    return {Kind::unsupportedStateLayout, "RuvediDEV small: state buffer '" + name + "' is not fp16"};
}
EngineError EngineError::perFrameModelMissing(RuvediDevSmallMimiPrecision precision) {
    // There are only two precision cases, so any value other than fp32 is reported as fp16Fused.
    const std::string caseName = precision == RuvediDevSmallMimiPrecision::fp32 ? "fp32" : "fp16Fused";
    return {Kind::perFrameModelMissing,
            "RuvediDEV small: the per-frame models for mimiPrecision ." + caseName + " are not loaded"};
}
EngineError EngineError::unexpectedInput(const std::string& name) {
    return {Kind::unexpectedInput, "RuvediDEV small: mimi_decoder input '" + name + "' is not a multi-array"};
}
EngineError EngineError::outputShapeMismatch(const std::string& name, int64_t expected, int64_t actual) {
    return {Kind::outputShapeMismatch, "RuvediDEV small: output '" + name + "' has " + std::to_string(actual) +
                                           " elements, expected " + std::to_string(expected)};
}
EngineError EngineError::phaseOutOfRange(int64_t phase, int64_t phases) {
    return {Kind::phaseOutOfRange, "RuvediDEV small: Mimi phase " + std::to_string(phase) + " outside [0, " +
                                       std::to_string(phases) + ")"};
}

// ---- models ------------------------------------------------------------------------------------

RuvediDevSmallModels RuvediDevSmallModels::load(const std::filesystem::path& packDirectory,
                                                platform::ml::MLComputeUnits computeUnits,
                                                RuvediDevSmallMimiPrecision mimiPrecision) {
    // The state bundle is required for both precisions. The separate decoder bundle is required
    // only for fp32.
    const auto stateBundle = packDirectory / "pocket_state.mlmodelc";
    if (!std::filesystem::exists(stateBundle)) {
        throw RuvediDEVError::modelNotFound("pocket_state.mlmodelc missing in " + packDirectory.string());
    }
    const auto mimiBundle = packDirectory / "mimi_decoder.mlmodelc";
    const bool fp32 = mimiPrecision == RuvediDevSmallMimiPrecision::fp32;
    if (fp32 && !std::filesystem::exists(mimiBundle)) {
        throw RuvediDEVError::modelNotFound("mimi_decoder.mlmodelc missing in " + packDirectory.string() +
                                            " (needed for mimiPrecision .fp32; re-download the pack or use "
                                            ".fp16Fused)");
    }
    // Each call loads the bundle again with `functionName` set, which yields one independent model
    // per function, all on the caller's compute units.
    auto function = [&](const char* name) {
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits;
        configuration.functionName = name;
        return MLModel::load(stateBundle, configuration);
    };
    RuvediDevSmallModels models;
    models.mimiPrecision = mimiPrecision;
    models.prefill = function("prefill");
    // In the fused mode a single function generates and decodes, so it owns the state. `generate`
    // and `mimiDecoder` stay unset, and the engine constructor relies on that.
    if (!fp32) {
        models.generateDecode = function("generate_decode");
        models.stateSource = models.generateDecode;
        return models;
    }
    models.generate = function("generate");
    // The decoder ignores `computeUnits` and always runs on the CPU.
    MLModelConfiguration cpu;
    cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    models.mimiDecoder = MLModel::load(mimiBundle, cpu);
    // `stateSource` is the model whose `makeState` the engine calls. That one state object is then
    // passed both to prefill and to the per-frame function.
    models.stateSource = models.generate;
    return models;
}

// ---- engine ------------------------------------------------------------------------------------

RuvediDevSmallEngine::RuvediDevSmallEngine(RuvediDevSmallModels models, RuvediDevSmallConstants constants)
    : constants_(std::move(constants)), models_(std::move(models)) {
    const auto& arch = constants_.arch;
    const auto& state = constants_.state;
    // In fused mode the convolution buffers come straight from `mimiConvIO` in pocket_state.json;
    // no model description is checked here.
    if (models_.mimiPrecision == RuvediDevSmallMimiPrecision::fp16Fused) {
        if (!models_.generateDecode) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        convSpec_ = state.mimiConvIO;
    } else {
        if (!models_.mimiDecoder || !models_.generate) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        const auto& description = models_.mimiDecoder->modelDescription();
        const auto& inputs = description.inputDescriptionsByName;
        const auto& outputs = description.outputDescriptionsByName;
        // These counts check the decoder: `latent` must hold `ldim` values, and `phase` must be a
        // one-hot of `mimiPhases`. `audio` must be one frame of `frameSize` samples.
        const struct {
            const std::map<std::string, platform::ml::MLFeatureDescription>& features;
            const char* name;
            int64_t expected;
        } fixed[] = {{inputs, "latent", arch.ldim}, {inputs, "phase", state.mimiPhases}, {outputs, "audio", arch.frameSize}};
        for (const auto& feature : fixed) {
            const int64_t count = elementCount(featureShape(feature.features, feature.name));
            if (count != feature.expected) throw EngineError::outputShapeMismatch(feature.name, feature.expected, count);
        }
        // Every other decoder input is treated as convolution state. It must come back as
        // "<name>_out" with the same element count, so that one frame's output can be fed in as
        // the next frame's input. Its declared shape becomes the `convSpec_` entry.
        for (const auto& [name, input] : inputs) {
            if (name == "latent" || name == "phase") continue;
            const auto shape = featureShape(inputs, name);
            const int64_t count = elementCount(shape);
            const int64_t outputCount = elementCount(featureShape(outputs, name + "_out"));
            if (outputCount != count) throw EngineError::outputShapeMismatch(name + "_out", count, outputCount);
            convSpec_[name] = shape;
        }
    }
    if (!models_.stateSource) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
    // The state buffers are written from sizes pocket_state.json gives: each must be the size the model
    // declares for that state before a buffer of it is allocated.
    const auto requireStateSize = [&](const std::string& name, int64_t expected) {
        const auto declared = ModelFeatureShapes::declared(*models_.stateSource, name);
        if (!declared || declared->shape.empty()) return;
        const int64_t actual = elementCount(declared->shape);
        if (actual != expected) throw EngineError::stateBufferMismatch(name, expected, actual);
    };
    // Every layer's key and value caches must hold `kvCacheLen × numKvHeads × headDim` elements,
    // the size that `writeBuffer` later insists on.
    for (int64_t i = 0; i < arch.numLayers; ++i) {
        requireStateSize(layerName("k_cache", i), kvBufferElementCount());
        requireStateSize(layerName("v_cache", i), kvBufferElementCount());
    }
    for (const auto& [name, shape] : state.mimiState) requireStateSize(name, elementCount(shape));
    // The model state is created only after all the checks pass. The convolution state starts with
    // fresh arrays of the `convSpec_` shapes.
    mlState_ = models_.stateSource->makeState();
    convState_ = zeroConvState();
}

// These read under the mutex, so another thread sees values between whole frames or prefills.
float RuvediDevSmallEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

int64_t RuvediDevSmallEngine::mimiFrame() const {
    std::lock_guard lock(mutex_);
    return mimiFrame_;
}

// With a `kvCacheLen` of 512, 2 KV heads and `headDim` 64, each layer buffer holds 65536 fp16
// values.
int64_t RuvediDevSmallEngine::kvBufferElementCount() const {
    return constants_.state.kvCacheLen * constants_.arch.numKvHeads * constants_.arch.headDim;
}

// Builds new arrays for every entry, so no array is shared with outputs kept from an earlier
// frame.
std::map<std::string, ArrayPtr> RuvediDevSmallEngine::zeroConvState() const {
    std::map<std::string, ArrayPtr> state;
    for (const auto& [name, shape] : convSpec_) state[name] = float32Array(shape);
    return state;
}

// The caller must already hold the mutex, because this does not lock. The buffer must be fp16,
// contiguous and exactly `values.size()` elements long. The values are raw half-precision bit
// patterns, copied unchanged.
void RuvediDevSmallEngine::writeBuffer(const std::string& name, const std::vector<uint16_t>& values) {
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        if (array.dataType() != MLMultiArrayDataType::float16) throw EngineError::unsupportedStateLayout(name);
        const auto count = static_cast<int64_t>(values.size());
        if (array.count() != count) throw EngineError::stateBufferMismatch(name, count, array.count());
        if (!RuvediDevStateEngine::isContiguous(array.shape(), array.strides())) {
            throw EngineError::unsupportedStateLayout(name);
        }
        if (count > 0) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(uint16_t));
    });
}

// Applies the same type and layout checks as `writeBuffer`, and returns the raw fp16 bits at
// whatever size the state holds.
std::vector<uint16_t> RuvediDevSmallEngine::readBuffer(const std::string& name) {
    std::vector<uint16_t> values;
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        if (array.dataType() != MLMultiArrayDataType::float16 ||
            !RuvediDevStateEngine::isContiguous(array.shape(), array.strides())) {
            throw EngineError::unsupportedStateLayout(name);
        }
        values.resize(static_cast<std::size_t>(array.count()));
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(uint16_t));
    });
    return values;
}

// Starts a new utterance's audio stream without touching the KV cache or `position_`, so
// conditioning prefilled earlier stays in place. In fused mode the Mimi state lives in the model
// state and is overwritten with zeros there. The convolution arrays and the frame counter are
// reset in both modes.
void RuvediDevSmallEngine::beginUtterance() {
    std::lock_guard lock(mutex_);
    if (models_.mimiPrecision == RuvediDevSmallMimiPrecision::fp16Fused) {
        for (const auto& [name, shape] : constants_.state.mimiState) {
            writeBuffer(name, std::vector<uint16_t>(static_cast<std::size_t>(std::max<int64_t>(1, elementCount(shape))), 0));
        }
    }
    convState_ = zeroConvState();
    mimiFrame_ = 0;
}

// Clears every layer's cache and rewinds the position to 0. The Mimi state and the frame counter
// are left as they are.
void RuvediDevSmallEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<uint16_t> zeros(static_cast<std::size_t>(kvBufferElementCount()), 0);
    for (int64_t i = 0; i < constants_.arch.numLayers; ++i) {
        writeBuffer(layerName("k_cache", i), zeros);
        writeBuffer(layerName("v_cache", i), zeros);
    }
    position_ = 0;
}

// Extra buffers beyond `numLayers` are ignored. `writeBuffer` still requires each used buffer to
// match the cache size exactly.
void RuvediDevSmallEngine::reset(const Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const int64_t layers = constants_.arch.numLayers;
    // A snapshot short of layers would be read past its end.
    if (static_cast<int64_t>(snapshot.kBuffers.size()) < layers || static_cast<int64_t>(snapshot.vBuffers.size()) < layers) {
        throw RuvediDEVError::processingFailed("RuvediDEV small: snapshot has " + std::to_string(snapshot.kBuffers.size()) +
                                               " key and " + std::to_string(snapshot.vBuffers.size()) +
                                               " value buffers, model has " + std::to_string(layers) + " layers");
    }
    for (int64_t i = 0; i < layers; ++i) {
        writeBuffer(layerName("k_cache", i), snapshot.kBuffers[static_cast<std::size_t>(i)]);
        writeBuffer(layerName("v_cache", i), snapshot.vBuffers[static_cast<std::size_t>(i)]);
    }
    position_ = snapshot.position;
}

// Copies every layer's cache together with the current position, in the form `reset` accepts.
// Restoring it brings the cache back to this point, for example after a voice prompt has been
// prefilled.
RuvediDevSmallEngine::Snapshot RuvediDevSmallEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Snapshot snapshot;
    for (int64_t i = 0; i < constants_.arch.numLayers; ++i) {
        snapshot.kBuffers.push_back(readBuffer(layerName("k_cache", i)));
        snapshot.vBuffers.push_back(readBuffer(layerName("v_cache", i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Builds a snapshot from a float voice without touching engine state, so it takes no lock. Each
// layer is converted to fp16 bits, then padded with zeros to the full cache size or cut to it. The
// position becomes the prompt length. With a prompt of 40, 2 KV heads and `headDim` 64, 5120
// values are converted and the rest stay zero.
RuvediDevSmallEngine::Snapshot RuvediDevSmallEngine::fp16Snapshot(const RuvediDevSmallVoice& voice) const {
    const int64_t layers = constants_.arch.numLayers;
    if (static_cast<int64_t>(voice.kLayers.size()) != layers) {
        throw RuvediDEVError::processingFailed("voice " + voice.name + " has " + std::to_string(voice.kLayers.size()) +
                                               " layers, model has " + std::to_string(layers));
    }
    if (static_cast<int64_t>(voice.vLayers.size()) != layers) {
        throw RuvediDEVError::processingFailed("voice " + voice.name + " has " + std::to_string(voice.vLayers.size()) +
                                               " value layers, model has " + std::to_string(layers));
    }
    // A prompt longer than the cache would leave no free slots and give a position past the
    // cache's end.
    if (constants_.state.kvCacheLen < voice.promptLength) {
        throw RuvediDEVError::processingFailed("voice " + voice.name + " prompt length " +
                                               std::to_string(voice.promptLength) + " exceeds the KV cache");
    }
    const auto n = static_cast<std::size_t>(kvBufferElementCount());
    auto convert = [n](const std::vector<float>& layer) {
        std::vector<uint16_t> buffer(n, 0);
        const std::size_t count = std::min(n, layer.size());
        for (std::size_t i = 0; i < count; ++i) {
            const auto half = static_cast<platform::Float16>(layer[i]);
            std::memcpy(&buffer[i], &half, sizeof(uint16_t));
        }
        return buffer;
    };
    Snapshot snapshot;
    for (const auto& layer : voice.kLayers) snapshot.kBuffers.push_back(convert(layer));
    for (const auto& layer : voice.vLayers) snapshot.vBuffers.push_back(convert(layer));
    snapshot.position = static_cast<float>(voice.promptLength);
    return snapshot;
}

// Appends conditioning rows in windows of at most `condPrefillTMax` rows, advancing the position
// by what `prefillWindow` returns. For 150 rows with a TMax of 64, the windows hold 64, 64 and 22
// rows, and `rows` tells the model how many rows of the last window are valid. A token count below
// 1 does nothing.
void RuvediDevSmallEngine::prefill(const std::vector<float>& flatConditioning, int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    const auto& arch = constants_.arch;
    const auto& state = constants_.state;
    const auto p = static_cast<int64_t>(position_);
    if (p + tokenCount > state.kvCacheLen) {
        throw RuvediDEVError::processingFailed("RuvediDEV small: conditioning (" + std::to_string(p) + " + " +
                                               std::to_string(tokenCount) + ") exceeds the " +
                                               std::to_string(state.kvCacheLen) + "-slot KV cache");
    }
    // The division is an integer division, so trailing values beyond `tokenCount` full rows are
    // ignored.
    if (static_cast<int64_t>(flatConditioning.size()) / arch.dModel < tokenCount) {
        throw RuvediDEVError::processingFailed("RuvediDEV small: conditioning holds " +
                                               std::to_string(flatConditioning.size()) + " values, " +
                                               std::to_string(tokenCount) + " rows need " +
                                               std::to_string(tokenCount * arch.dModel));
    }
    for (int64_t start = 0; start < tokenCount;) {
        const int64_t rows = std::min(tokenCount - start, state.condPrefillTMax);
        // A fresh array is made for each window, always at the full TMax size. Only the first
        // `rows` rows are copied into it.
        auto conditioning = float32Array({1, state.condPrefillTMax, arch.dModel});
        std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start * arch.dModel,
                    static_cast<std::size_t>(rows * arch.dModel) * sizeof(float));
        position_ = RuvediDevStateArrays::prefillWindow(*models_.prefill, *mlState_, conditioning, rows, position_);
        start += rows;
    }
}

// Generates one frame at the current position and decodes it with the current Mimi phase and
// convolution state. The result carries the final latent, `frameSize` audio samples and the raw
// end-of-speech logit.
RuvediDevSmallEngine::Frame RuvediDevSmallEngine::generateDecodeFrame(const std::vector<float>& sequence,
                                                                      const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    const auto& arch = constants_.arch;
    const auto& state = constants_.state;
    const auto p = static_cast<int64_t>(position_);
    // Each frame takes one cache slot, so generation stops once the position reaches `kvCacheLen`.
    if (p + 1 > state.kvCacheLen) {
        throw RuvediDEVError::processingFailed("RuvediDEV small: KV cache exhausted at position " + std::to_string(p));
    }
    // The phase comes from the descriptor's schedule and must index into the one-hot of
    // `mimiPhases` entries.
    const int64_t phase = state.mimiPhase(mimiFrame_);
    if (phase < 0 || phase >= state.mimiPhases) throw EngineError::phaseOutOfRange(phase, state.mimiPhases);
    std::vector<float> oneHot(static_cast<std::size_t>(state.mimiPhases), 0.0f);
    oneHot[static_cast<std::size_t>(phase)] = 1.0f;
    const auto sequenceArray = float32Array({1, 1, arch.ldim}, sequence);
    const auto noiseArray = float32Array({1, arch.ldim}, noise);
    const auto positionArray = float32Array({1}, {position_});
    const auto phaseArray = float32Array({1, state.mimiPhases}, oneHot);
    // Each convolution buffer is fed under its own name. After the prediction, each is replaced by
    // the model's "<name>_out" output, which carries the decoder's running context into the next
    // frame.
    auto withConvState = [&](std::map<std::string, MLFeatureValue>& inputs) {
        for (const auto& [name, array] : convState_) inputs.emplace(name, MLFeatureValue(array));
    };
    auto takeConvState = [&](const platform::ml::MLFeatureProvider& output) {
        for (const auto& [name, shape] : convSpec_) convState_[name] = requiredOutput(output, name + "_out");
    };

    std::vector<float> latent;
    ArrayPtr eos;
    ArrayPtr audio;
    // The fused function takes the phase and the convolution state alongside the generation
    // inputs, and returns audio directly.
    if (models_.mimiPrecision == RuvediDevSmallMimiPrecision::fp16Fused && models_.generateDecode) {
        std::map<std::string, MLFeatureValue> inputs = {{"sequence", MLFeatureValue(sequenceArray)},
                                                        {"latent_init", MLFeatureValue(noiseArray)},
                                                        {"position", MLFeatureValue(positionArray)},
                                                        {"phase", MLFeatureValue(phaseArray)}};
        withConvState(inputs);
        const auto output =
            models_.generateDecode->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *mlState_);
        const auto latentFinal = requiredOutput(*output, "latent_final");
        eos = requiredOutput(*output, "is_eos");
        latent = readFloats(*latentFinal, "latent_final", arch.ldim);
        audio = requiredOutput(*output, "audio");
        takeConvState(*output);
    } else {
        // Here `generate` updates the KV cache through the model state. The decoder then runs
        // without any model state, so its context exists only in the explicit convolution arrays.
        if (!models_.generate || !models_.mimiDecoder) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        std::map<std::string, MLFeatureValue> inputs = {{"sequence", MLFeatureValue(sequenceArray)},
                                                        {"latent_init", MLFeatureValue(noiseArray)},
                                                        {"position", MLFeatureValue(positionArray)}};
        const auto output = models_.generate->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *mlState_);
        const auto latentFinal = requiredOutput(*output, "latent_final");
        eos = requiredOutput(*output, "is_eos");
        latent = readFloats(*latentFinal, "latent_final", arch.ldim);
        std::map<std::string, MLFeatureValue> decoderInputs = {{"latent", MLFeatureValue(float32Array({1, arch.ldim}, latent))},
                                                               {"phase", MLFeatureValue(phaseArray)}};
        withConvState(decoderInputs);
        const auto decoded = models_.mimiDecoder->prediction(MLDictionaryFeatureProvider(std::move(decoderInputs)));
        audio = requiredOutput(*decoded, "audio");
        takeConvState(*decoded);
    }
    // Both counters advance only after all the outputs have been found.
    position_ += 1;
    mimiFrame_ += 1;
    // Only the first element of `is_eos` is read, as the logit. Deciding whether to stop is left
    // to the caller.
    const float eosLogit = readFloats(*eos, "is_eos", 1)[0];
    return {std::move(latent), readFloats(*audio, "audio", arch.frameSize), eosLogit};
}

}  // namespace tessaphone
