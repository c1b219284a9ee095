#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevMimiKeys.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevVoiceCloner.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevComputeUnits.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevLanguage.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevPrecision.hpp"

namespace tessaphone {

/// Everything the Pocket engine loads for one language pack: the models of the placement with their
/// discovered tensor names, the constants, the voices asked for so far and, on demand, the Mimi
/// encoder used for voice cloning. Missing files are fetched first (RuvediDevResourceDownloader).
/// Thread-safe: operations run one at a time. Logs under "com.tessaphone.tts" / "RuvediDevModelStore".
///
/// Loading commits all or nothing: models, keys and constants are stored only once every one of
/// them loaded, so a failed load leaves the store unloaded and the next `loadIfNeeded` tries again.
class RuvediDevModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    RuvediDevModelStore(RuvediDevLanguage language, std::optional<std::filesystem::path> directory = std::nullopt,
                        RuvediDevPrecision precision = RuvediDevPrecision::fp16,
                        RuvediDevModelPlacement placement = RuvediDevModelPlacement::gpu,
                        RuvediDevComputeUnits computeUnits = RuvediDevComputeUnits::defaultUnits());

    RuvediDevLanguage language() const { return language_; }
    RuvediDevPrecision precision() const { return precision_; }
    RuvediDevModelPlacement placement() const { return placement_; }
    const RuvediDevComputeUnits& computeUnits() const { return computeUnits_; }

    /// Downloads what is missing and loads the placement's models, names and constants; nothing when
    /// loaded already. Errors of the downloader, model loading, key discovery and the constants loader
    /// pass through unchanged.
    void loadIfNeeded(const DownloadContext& context = {});
    bool isLoaded() const;

    // Accessors: RuvediDEVError::modelNotFound with the value's message while it is absent.
    Model condStep() const;
    Model condPrefill() const;
    bool hasCondPrefill() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    RuvediDevStateModels stateModels() const;
    RuvediDevLayerKeys condStepLayerKeys() const;
    std::optional<RuvediDevLayerKeys> condPrefillStepLayerKeys() const;
    RuvediDevLayerKeys flowLMStepLayerKeys() const;
    RuvediDevMimiKeys mimiDecoderKeys() const;
    std::shared_ptr<const RuvediDevConstantsBundle> constants() const;
    std::filesystem::path repoDir() const;

    /// The voice of that name, fetched and loaded on first request and kept.
    std::shared_ptr<const RuvediDevVoiceData> voiceData(const std::string& voice, const DownloadContext& context = {});

    /// Loads the Mimi encoder once: the pack's own encoder for a language other than English when it
    /// can be had, else the shared one.
    void loadMimiEncoderIfNeeded(const DownloadContext& context = {});
    Model mimiEncoder() const;
    /// Whether the encoder in use came from the language pack (no reprojection then).
    bool mimiEncoderIsPackLocal() const;
    /// Whether an encoder bundle is on disk (false before the pack is loaded); loads nothing.
    bool isMimiEncoderAvailable() const;

    /// The reprojection matrices of a shared-encoder clone: "encoder_recover_pinv.bin" at the
    /// repository root and the pack's "speaker_proj_weight.bin", 32768 floats each; nothing (with a
    /// warning naming what is missing) when either is absent or of the wrong size. Cached once read.
    std::optional<RuvediDevVoiceCloner::SpeakerProjection> loadSpeakerProjection();

    /// A voice cloned from a recording (a file, or 24 kHz mono samples) with the loaded encoder and,
    /// unless the encoder is the pack's own, the speaker projection. RuvediDEVError::modelNotFound
    /// before `loadMimiEncoderIfNeeded`.
    RuvediDevVoiceData cloneVoice(const std::filesystem::path& file);
    RuvediDevVoiceData cloneVoice(const std::vector<float>& samples);

private:
    struct Loaded {
        Model condStep;
        Model flowlmStep;
        Model flowDecoder;
        Model mimiDecoder;
        std::optional<RuvediDevStateModels> stateModels;
        std::optional<RuvediDevLayerKeys> condLayerKeys;
        std::optional<RuvediDevLayerKeys> flowlmLayerKeys;
        std::optional<RuvediDevMimiKeys> mimiKeys;
        std::shared_ptr<const RuvediDevConstantsBundle> constants;
    };

    Loaded loadSeparateModels(const std::filesystem::path& languageRoot) const;
    Loaded loadStatePipeline(const std::filesystem::path& languageRoot) const;
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;

    AppLogger logger_;
    RuvediDevLanguage language_;
    std::optional<std::filesystem::path> directory_;
    RuvediDevPrecision precision_;
    RuvediDevModelPlacement placement_;
    RuvediDevComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::optional<Loaded> loaded_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::map<std::string, std::shared_ptr<const RuvediDevVoiceData>> voiceCache_;
    Model mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<RuvediDevVoiceCloner::SpeakerProjection> speakerProjectionCache_;
};

}  // namespace tessaphone
