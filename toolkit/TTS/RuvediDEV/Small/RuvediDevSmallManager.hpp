#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallSession.hpp"

namespace tessaphone {

/// Finds a small pack in the model cache, or fetches its folder of the RuvediDEV repository. Packs
/// live in <root>/Models/pocket-tts/<repoSubdirectory>, root being the given folder or the
/// speech-synthesis cache folder. Stateless; logs under "RuvediDevSmallDownloader".
namespace RuvediDevSmallDownloader {

/// The default voice's key/value file, then the bundles' and descriptors' files.
std::vector<std::string> requiredFiles(RuvediDevSmallModel model);
/// The pack folder, downloaded first when a required file is missing.
std::filesystem::path ensurePack(RuvediDevSmallModel model, const std::optional<std::filesystem::path>& directory,
                                 const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
/// Whether the pack download leaves this repository file out.
bool shouldSkipAsset(const std::string& path);

}  // namespace RuvediDevSmallDownloader

/// The public entry point of one small pack: loads it, keeps one cache snapshot per voice name, and
/// makes sessions (each with its own engine over the shared models) for streaming and whole-text
/// synthesis. Operations are serialised. Logs under "RuvediDevSmallManager".
class RuvediDevSmallManager {
public:
    explicit RuvediDevSmallManager(RuvediDevSmallModel model, std::optional<std::string> defaultVoice = std::nullopt,
                                   platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                   RuvediDevSmallMimiPrecision mimiPrecision = RuvediDevSmallMimiPrecision::fp16Fused);

    RuvediDevSmallModel model() const { return model_; }
    RuvediDevSmallMimiPrecision mimiPrecision() const { return mimiPrecision_; }
    std::string defaultVoice() const;
    void setDefaultVoice(const std::string& voice);
    bool isInitialized() const;
    std::optional<RuvediDevSmallArch> arch() const;

    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
    /// Loads a pack folder; all or nothing (a failure keeps the previous pack).
    void load(const std::filesystem::path& packDirectory);
    std::vector<std::string> availableVoices() const;

    /// A given temperature that is negative or not finite is refused (processingFailed) before any
    /// model runs, as the large engine does; absent, the pack's own temperature is used.
    std::shared_ptr<RuvediDevSmallSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<uint64_t> seed = std::nullopt);
    RuvediDevSynthesizer::FrameStream synthesizeStreaming(const std::string& text,
                                                          const std::optional<std::string>& voice = std::nullopt,
                                                          std::optional<float> temperature = std::nullopt,
                                                          std::optional<uint64_t> seed = std::nullopt);
    std::vector<float> synthesizeSamples(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<uint64_t> seed = std::nullopt, bool deEss = false);
    /// A 24000 Hz, 16-bit, peak-normalised WAV image.
    std::vector<std::byte> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                      std::optional<float> temperature = std::nullopt,
                                      std::optional<uint64_t> seed = std::nullopt, bool deEss = false);
    /// The de-essed WAV written atomically to `outputFile` (a failed write leaves no partial file).
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                          const std::optional<std::string>& voice = std::nullopt,
                          std::optional<float> temperature = std::nullopt, std::optional<uint64_t> seed = std::nullopt);

    /// Voice names with a cached snapshot (for tests and diagnostics).
    std::size_t cachedVoiceCount() const;

private:
    RuvediDevSmallModel model_;
    platform::ml::MLComputeUnits computeUnits_;
    RuvediDevSmallMimiPrecision mimiPrecision_;
    AppLogger logger_{"RuvediDevSmallManager"};
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const RuvediDevSmallConstants> constants_;
    std::optional<RuvediDevSmallModels> models_;
    std::optional<std::filesystem::path> packDirectory_;
    std::map<std::string, RuvediDevStateEngine::Fp16Snapshot> voiceCache_;
};

}  // namespace tessaphone
