#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelConfig.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelStream.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Echo cancellation of whole signals with one loaded Ondrel model: every call runs a fresh
/// OndrelStream over the signal and flushes it, so whole-signal and streaming results are the same
/// computation and nothing is carried from one call to the next. Calls may overlap; each has its own
/// stream, and only the model is shared.
///
/// The bundle is ModelNames::Ondrel::modelFile(variant, chunk) of Repo::ondrel under the models root
/// (<Application Support>/Tessaphone/Models; when no home folder can be found to form it, the
/// download constructor throws the platform's std::system_error).
class OndrelManager {
public:
    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t hopSize = 256;
    static constexpr int64_t outputDelaySamples = 256;

    /// Finds or downloads the configuration's bundle (ModelHub::loadModels with the variant key) and
    /// loads it; logs "Ondrel <variant>/<chunk> loaded in <s>s". `modelsRoot` replaces the default
    /// models root.
    explicit OndrelManager(OndrelConfig config = {}, const ProgressHandler& progressHandler = nullptr,
                           const DownloadContext& context = {},
                           const std::optional<std::filesystem::path>& modelsRoot = std::nullopt);
    /// Loads the bundle from a folder that holds it; never downloads. Failures are modelLoadingFailed
    /// "<bundle path>: <reason>".
    OndrelManager(OndrelConfig config, const std::filesystem::path& modelDirectory);
    /// Adopts a loaded model as is (checked when a stream is made).
    OndrelManager(OndrelConfig config, std::shared_ptr<platform::ml::MLModel> model);

    const OndrelConfig& config() const { return config_; }
    bool isAvailable() const { return model_ != nullptr; }

    /// Enhances a microphone buffer against a reference of the same length (else lengthMismatch,
    /// before any model call); returns exactly as many samples as `mic`, aligned with it.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               const platform::concurrency::CancellationToken& token = {}) const;
    /// The same against a silent reference.
    std::vector<float> process(std::span<const float> mic,
                               const platform::concurrency::CancellationToken& token = {}) const;
    /// Reads both files at 16 kHz mono; the reference is cut or padded with silence to the microphone's
    /// length (no reference file: silence).
    std::vector<float> process(const std::filesystem::path& micURL,
                               const std::optional<std::filesystem::path>& referenceURL,
                               const platform::concurrency::CancellationToken& token = {}) const;

    /// A new independent stream over the manager's model.
    std::unique_ptr<OndrelStream> makeStream() const;

private:
    AppLogger logger_{"OndrelManager"};
    OndrelConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<platform::ml::MLModel> model_;
};

}  // namespace tessaphone
