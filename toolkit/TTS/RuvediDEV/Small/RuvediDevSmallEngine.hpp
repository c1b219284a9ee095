#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallConstants.hpp"

namespace tessaphone {

/// The compiled models of one small pack in one Mimi mode. Shared by every engine of the pack.
struct RuvediDevSmallModels {
    RuvediDevSmallMimiPrecision mimiPrecision = RuvediDevSmallMimiPrecision::fp16Fused;
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> generate;        ///< fp32 only
    std::shared_ptr<platform::ml::MLModel> generateDecode;  ///< fp16Fused only
    std::shared_ptr<platform::ml::MLModel> mimiDecoder;     ///< fp32 only, on the CPU
    std::shared_ptr<platform::ml::MLModel> stateSource;     ///< the function the model state comes from

    /// Loads "pocket_state.mlmodelc" (and, for fp32, "mimi_decoder.mlmodelc") of the pack folder.
    static RuvediDevSmallModels load(const std::filesystem::path& packDirectory,
                                     platform::ml::MLComputeUnits computeUnits,
                                     RuvediDevSmallMimiPrecision mimiPrecision);
};

/// Drives one small pack's stateful bundle: the key/value cache lives in the model state, the engine
/// keeps its position, the Mimi phase of the utterance and the explicit Mimi state tensors. One
/// operation at a time; one engine per session.
class RuvediDevSmallEngine {
public:
    class EngineError : public Error {
    public:
        enum class Kind {
            missingOutput,
            stateBufferMismatch,
            unsupportedStateLayout,
            perFrameModelMissing,
            unexpectedInput,
            outputShapeMismatch,
            phaseOutOfRange,
        };
        static EngineError missingOutput(const std::string& name);
        static EngineError stateBufferMismatch(const std::string& name, int64_t expected, int64_t actual);
        static EngineError unsupportedStateLayout(const std::string& name);
        static EngineError perFrameModelMissing(RuvediDevSmallMimiPrecision precision);
        static EngineError unexpectedInput(const std::string& name);
        static EngineError outputShapeMismatch(const std::string& name, int64_t expected, int64_t actual);
        static EngineError phaseOutOfRange(int64_t phase, int64_t phases);
        Kind kind() const { return kind_; }

    private:
        EngineError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
        Kind kind_;
    };

    struct Frame {
        std::vector<float> latent;  ///< ldim values
        std::vector<float> audio;   ///< frameSize samples
        float eosLogit = 0;
    };

    using Snapshot = RuvediDevStateEngine::Fp16Snapshot;

    RuvediDevSmallEngine(RuvediDevSmallModels models, RuvediDevSmallConstants constants);

    const RuvediDevSmallArch& arch() const { return constants_.arch; }
    const RuvediDevSmallConstants& constants() const { return constants_; }
    RuvediDevSmallMimiPrecision mimiPrecision() const { return models_.mimiPrecision; }
    float position() const;
    int64_t mimiFrame() const;
    /// Float16 values in one layer's key (or value) buffer.
    int64_t kvBufferElementCount() const;
    /// The explicit Mimi state tensors' shapes, by input name.
    const std::map<std::string, std::vector<int64_t>>& convSpec() const { return convSpec_; }

    /// Clears the Mimi state and restarts the phase; the cache is untouched.
    void beginUtterance();
    void resetToZero();
    void reset(const Snapshot& snapshot);
    Snapshot captureSnapshot();
    /// A key/value voice as float16 buffers of this pack's geometry; the engine's state is untouched.
    Snapshot fp16Snapshot(const RuvediDevSmallVoice& voice) const;
    /// Feeds `tokenCount` rows of dModel values at the current position.
    void prefill(const std::vector<float>& flatConditioning, int64_t tokenCount);
    /// One step: latent, audio and end-of-speech logit; advances the position and the Mimi frame.
    Frame generateDecodeFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

private:
    void writeBuffer(const std::string& name, const std::vector<uint16_t>& values);
    std::vector<uint16_t> readBuffer(const std::string& name);
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> zeroConvState() const;

    mutable std::mutex mutex_;
    RuvediDevSmallConstants constants_;
    RuvediDevSmallModels models_;
    std::shared_ptr<platform::ml::MLState> mlState_;
    float position_ = 0;
    int64_t mimiFrame_ = 0;
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> convState_;
    std::map<std::string, std::vector<int64_t>> convSpec_;  ///< ordered by name: the read-back order
};

}  // namespace tessaphone
