#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLState.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"

namespace tessaphone {

/// The two functions of the stateful Pocket bundle, sharing one model state.
struct RuvediDevStateModels {
    std::shared_ptr<platform::ml::MLModel> prefill;   ///< function "prefill"
    std::shared_ptr<platform::ml::MLModel> generate;  ///< function "generate"
};

/// Drives the stateful Pocket transformer: the key-value cache lives in the model state as float16
/// buffers "k_cache<i>" and "v_cache<i>" (524288 values each); the engine keeps the filled position,
/// prefills conditioning in blocks of 256, generates frames, and saves and restores the whole cache
/// as raw float16 snapshots. One operation at a time (an actor).
class RuvediDevStateEngine {
public:
    struct Fp16Snapshot {
        std::vector<std::vector<uint16_t>> kBuffers;  ///< one per layer
        std::vector<std::vector<uint16_t>> vBuffers;
        float position = 0;
    };

    class StateError : public Error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(std::string name, int64_t expected, int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);
        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }

    private:
        StateError(Kind kind, std::string name, std::string message, int64_t expected = 0, int64_t actual = 0);
        Kind kind_;
        std::string name_;
        int64_t expected_;
        int64_t actual_;
    };

    struct Frame {
        std::vector<float> latent;  ///< 32 values
        float eosLogit = 0;
    };

    static constexpr int64_t bufferElements = 524288;

    RuvediDevStateEngine(RuvediDevStateModels models, int64_t layers);

    float position() const;
    void setPosition(float position);

    /// Writes every layer's buffers from the snapshot, then takes its position. A snapshot with fewer
    /// buffers than layers fails with `stateBufferMismatch` before anything is written.
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    void prefill(const std::vector<float>& flatConditioning, int64_t tokenCount);
    Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

    /// A voice's stored float32 cache as float16 buffers; RuvediDEVError::processingFailed when it
    /// does not fit.
    static Fp16Snapshot fp16Snapshot(const RuvediDevVoiceCacheSnapshot& snapshot, int64_t layers);
    /// Whether the strides are the dense row-major strides of the shape.
    static bool isContiguous(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides);

private:
    void writeStateBuffer(const std::vector<uint16_t>& values, const std::string& name);
    std::vector<uint16_t> readStateBuffer(const std::string& name);

    mutable std::mutex mutex_;
    RuvediDevStateModels models_;
    std::shared_ptr<platform::ml::MLState> mlState_;
    int64_t layers_;
    float position_ = 0;
};

}  // namespace tessaphone
