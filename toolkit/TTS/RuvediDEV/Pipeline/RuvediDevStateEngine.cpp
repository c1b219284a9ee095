/*
 * Keeps a stateful transformer's key-value cache and its filled position behind one mutex, and
 * moves the cache between model state and plain float16 vectors. Each public operation except the
 * static helpers locks the mutex, so prefill, frame generation, reset and snapshot calls run one
 * at a time; the private buffer helpers expect the caller to hold it already. Buffers are looked
 * up by the names k_cache<i> and v_cache<i> and checked for float16 type and count. They are then
 * copied with one memcpy when dense, or element by element through walkBuffer when strided.
 * fp16Snapshot turns a stored float32 voice cache into the snapshot form that reset accepts.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateArrays.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using StateError = RuvediDevStateEngine::StateError;
using RuvediDevStateArrays::float32Array;

void validateBuffer(const MLMultiArray& array, const std::string& name, int64_t expectedCount) {
    // Rejects any buffer that is not float16 because callers copy raw 16-bit words; a count
    // mismatch reports both counts.
    if (array.dataType() != MLMultiArrayDataType::float16) throw StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount) throw StateError::stateBufferMismatch(name, expectedCount, array.count());
}

/// Calls `move(element, offset)` for every element in row-major order with its storage offset; only
/// dense or four-dimensional buffers are understood.
template <typename Move>
void walkBuffer(const MLMultiArray& array, const std::string& name, Move move) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != 4 || strides.size() != 4) throw StateError::unsupportedStateLayout(name);
    // n counts elements in row-major order and indexes the flat vector, while the stride sum
    // locates the same element in storage: shape [1,1,2,3] with strides [0,0,8,1] maps n=4 (row 1,
    // column 1) to offset 9.
    int64_t n = 0;
    for (int64_t a = 0; a < shape[0]; ++a) {
        for (int64_t b = 0; b < shape[1]; ++b) {
            for (int64_t c = 0; c < shape[2]; ++c) {
                for (int64_t d = 0; d < shape[3]; ++d) {
                    move(n++, a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]);
                }
            }
        }
    }
}

std::vector<float> readFloats(const MLMultiArray& array, int64_t count) {
    // A negative count yields an empty vector; contiguous float32 arrays are copied in one block,
    // and others are read value by value through value(i).
    std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

}  // namespace

RuvediDevStateEngine::StateError::StateError(Kind kind, std::string name, std::string message, int64_t expected,
                                             int64_t actual)
    : Error(std::move(message)), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

StateError RuvediDevStateEngine::StateError::stateBufferMismatch(std::string name, int64_t expected, int64_t actual) {
    std::string message = "stateBufferMismatch(" + name + ", expected " + std::to_string(expected) + ", actual " +
                          std::to_string(actual) + ")";
    // The expected and actual counts are kept on the error as well as in the message, so callers
    // can inspect them without parsing text.
    return {Kind::stateBufferMismatch, std::move(name), std::move(message), expected, actual};
}

StateError RuvediDevStateEngine::StateError::unsupportedStateLayout(std::string name) {
    std::string message = "unsupportedStateLayout(" + name + ")";
    // Layout and missing-output errors leave expected and actual at zero.
    return {Kind::unsupportedStateLayout, std::move(name), std::move(message)};
}

StateError RuvediDevStateEngine::StateError::missingOutput(std::string name) {
    std::string message = "missingOutput(" + name + ")";
    return {Kind::missingOutput, std::move(name), std::move(message)};
}

RuvediDevStateEngine::RuvediDevStateEngine(RuvediDevStateModels models, int64_t layers)
    : models_(std::move(models)), mlState_(models_.generate->makeState()), layers_(layers) {}

float RuvediDevStateEngine::position() const {
    // Locks so that a position read never overlaps an operation in flight.
    std::lock_guard lock(mutex_);
    return position_;
}

void RuvediDevStateEngine::setPosition(float position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

void RuvediDevStateEngine::writeStateBuffer(const std::vector<uint16_t>& values, const std::string& name) {
    // Takes no lock; reset and resetToZero call it with mutex_ already held. The count must equal
    // the vector size exactly, so a wrong-sized layer throws after earlier layers were written and
    // before the position changes.
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        validateBuffer(array, name, static_cast<int64_t>(values.size()));
        auto* storage = static_cast<uint16_t*>(array.dataPointer());
        // Dense buffers take one memcpy; any other layout goes through walkBuffer, which throws
        // for a buffer that is not four-dimensional.
        if (isContiguous(array.shape(), array.strides())) {
            if (!values.empty()) std::memcpy(storage, values.data(), values.size() * sizeof(uint16_t));
            return;
        }
        walkBuffer(array, name, [&](int64_t n, int64_t offset) { storage[offset] = values[static_cast<std::size_t>(n)]; });
    });
}

std::vector<uint16_t> RuvediDevStateEngine::readStateBuffer(const std::string& name) {
    std::vector<uint16_t> values;
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        // Passing the array's own count means only the float16 type is really checked here.
        validateBuffer(array, name, array.count());
        values.resize(static_cast<std::size_t>(array.count()));
        const auto* storage = static_cast<const uint16_t*>(array.dataPointer());
        if (isContiguous(array.shape(), array.strides())) {
            if (!values.empty()) std::memcpy(values.data(), storage, values.size() * sizeof(uint16_t));
            return;
        }
        walkBuffer(array, name, [&](int64_t n, int64_t offset) { values[static_cast<std::size_t>(n)] = storage[offset]; });
    });
    return values;
}

void RuvediDevStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(layers_);
    // Checked first: a short snapshot would otherwise be read past its end.
    if (snapshot.kBuffers.size() < layers) {
        // The reported name is the first missing buffer: three key buffers for four layers report
        // "k_cache3" with expected 4 and actual 3.
        throw StateError::stateBufferMismatch("k_cache" + std::to_string(snapshot.kBuffers.size()), layers_,
                                              static_cast<int64_t>(snapshot.kBuffers.size()));
    }
    if (snapshot.vBuffers.size() < layers) {
        throw StateError::stateBufferMismatch("v_cache" + std::to_string(snapshot.vBuffers.size()), layers_,
                                              static_cast<int64_t>(snapshot.vBuffers.size()));
    }
    // Buffers are written layer by layer; the position is taken only after every write has
    // succeeded.
    for (std::size_t i = 0; i < layers; ++i) {
        writeStateBuffer(snapshot.kBuffers[i], "k_cache" + std::to_string(i));
        writeStateBuffer(snapshot.vBuffers[i], "v_cache" + std::to_string(i));
    }
    position_ = snapshot.position;
}

void RuvediDevStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // One shared zero vector of bufferElements words is used; a state buffer of any other size
    // fails validation.
    const std::vector<uint16_t> zeros(bufferElements, 0);
    for (int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, "k_cache" + std::to_string(i));
        writeStateBuffer(zeros, "v_cache" + std::to_string(i));
    }
    position_ = 0;
}

RuvediDevStateEngine::Fp16Snapshot RuvediDevStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    // Buffers are read in layer order, so index i of kBuffers and vBuffers matches k_cache<i> and
    // v_cache<i> and the snapshot can be passed straight back to reset.
    for (int64_t i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer("k_cache" + std::to_string(i)));
        snapshot.vBuffers.push_back(readStateBuffer("v_cache" + std::to_string(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

void RuvediDevStateEngine::prefill(const std::vector<float>& flatConditioning, int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    // A zero or negative token count changes neither the state nor the position.
    if (tokenCount < 1) return;
    // Capacity is checked once for all tokens before any window runs, so an oversized request
    // fails with nothing written.
    RuvediDevSynthesizer::validateKVCacheCapacity(static_cast<int64_t>(position_), tokenCount);
    const auto available = static_cast<int64_t>(flatConditioning.size());
    for (int64_t offset = 0; offset < tokenCount;) {
        // Tokens go in windows of up to 256 rows of 1024 floats: 600 tokens run as 256, 256 and
        // 88, each window starting at row offset times 1024 in the flat input.
        const int64_t block = std::min<int64_t>(tokenCount - offset, 256);
        auto conditioning = float32Array({1, 256, 1024});
        const int64_t start = offset * 1024;
        // Copies only what the flat input holds: when it has fewer than tokenCount rows, the last
        // windows get fewer rows or none, while validRows still reports the block size.
        const int64_t count = std::min(available - start, block * 1024);
        if (count > 0) {
            std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start,
                        static_cast<std::size_t>(count) * sizeof(float));
        }
        // Each window continues from the position the previous one returned.
        position_ = RuvediDevStateArrays::prefillWindow(*models_.prefill, *mlState_, conditioning, block, position_);
        offset += block;
    }
}

RuvediDevStateEngine::Frame RuvediDevStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    // One more row must fit before the model runs.
    RuvediDevSynthesizer::validateKVCacheCapacity(static_cast<int64_t>(position_), 1);
    std::map<std::string, MLFeatureValue> inputs = {
        {"sequence", MLFeatureValue(float32Array({1, 1, 32}, sequence))},
        {"latent_in", MLFeatureValue(float32Array({1, 32}, noise))},
        {"position", MLFeatureValue(float32Array({1}, {position_}))},
    };
    const auto output = models_.generate->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *mlState_);
    const auto latent = multiArrayOutput(*output, "latent_final");
    // Both outputs are checked before the position advances, so a missing output leaves position_
    // where it was.
    if (!latent || latent->count() < 32) throw StateError::missingOutput("latent_final");
    const auto eos = multiArrayOutput(*output, "is_eos");
    if (!eos || eos->count() < 1) throw StateError::missingOutput("is_eos");
    position_ += 1;
    // Only the first 32 latent values are returned, and the end-of-stream value is the raw first
    // element of is_eos.
    return {readFloats(*latent, 32), static_cast<float>(eos->value(0))};
}

RuvediDevStateEngine::Fp16Snapshot RuvediDevStateEngine::fp16Snapshot(const RuvediDevVoiceCacheSnapshot& snapshot,
                                                                      int64_t layers) {
    // The layer count must match exactly, unlike reset, which accepts extra buffers.
    if (static_cast<int64_t>(snapshot.layers.size()) != layers) {
        throw RuvediDEVError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    }
    const int64_t s = snapshot.cacheSeqLen;
    if (s > 512) {
        throw RuvediDEVError::processingFailed("voice snapshot seqLen " + std::to_string(s) + " exceeds capacity 512");
    }
    Fp16Snapshot result;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& cache = snapshot.layers[i].cache;
        // Each layer stores s rows of keys followed by s rows of values, 1024 floats per row: s =
        // 10 means 20480 floats, with keys in the first 10240 and values in the next 10240.
        if (s < 0 || static_cast<int64_t>(cache.size()) != s * 2048) {
            throw RuvediDEVError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(s * 2048));
        }
        // Buffers start zeroed at full size, so entries past s*1024 stay zero; s at most 512 keeps
        // s*1024 within bufferElements.
        std::vector<uint16_t> keys(bufferElements, 0);
        std::vector<uint16_t> values(bufferElements, 0);
        const auto half = static_cast<std::size_t>(s * 1024);
        for (std::size_t j = 0; j < half; ++j) {
            // Converts each float to float16 and copies its bit pattern into the 16-bit word the
            // state buffer expects.
            const auto key = static_cast<platform::Float16>(cache[j]);
            const auto value = static_cast<platform::Float16>(cache[half + j]);
            std::memcpy(&keys[j], &key, sizeof(uint16_t));
            std::memcpy(&values[j], &value, sizeof(uint16_t));
        }
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(values));
    }
    // The position comes from the first layer's offset alone; no layers gives 0.
    result.position = snapshot.layers.empty() ? 0.0F : static_cast<float>(snapshot.layers[0].offset);
    return result;
}

bool RuvediDevStateEngine::isContiguous(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    int64_t expected = 1;
    // Walks from the last dimension, expecting stride 1 there and each earlier stride equal to the
    // product of the later sizes: shape [2,3,4] needs strides [12,4,1].
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace tessaphone
