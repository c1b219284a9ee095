#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Decision/Pellora/PelloraResult.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Picks which of 2 to 32 option texts fits a context text, with one option-scoring model whose
/// description matches the tensor contract: int32 inputs "context_ids" [1, 224], "option_ids"
/// [1, 32, 96] and "option_mask" [1, 32] (exactly these), float32 outputs "logits" and
/// "probabilities" [1, 32] (others allowed). A model that differs is refused with PelloraError
/// invalidModel by every way of construction. Scoring calls on one manager run one at a time.
class PelloraManager {
public:
    static constexpr int64_t contextByteLimit = 224;
    static constexpr int64_t optionByteLimit = 96;
    static constexpr int64_t maximumOptions = 32;

    /// Checks the model's description and keeps the model.
    explicit PelloraManager(std::shared_ptr<platform::ml::MLModel> model);

    PelloraManager(const PelloraManager&) = delete;
    PelloraManager& operator=(const PelloraManager&) = delete;

    /// From the model cache under `cacheDirectory` (the models root; by default <Application
    /// Support>/Tessaphone/Models, or $TMPDIR/Tessaphone/Models when no home folder is known),
    /// downloading the model when missing, with the model hub's recovery.
    static std::unique_ptr<PelloraManager> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                platform::ml::MLComputeUnits computeUnits,
                                                const ProgressHandler& progressHandler = {},
                                                const DownloadContext& context = {});
    /// From a local "file:" URL of a ".mlpackage" (prepared without symbolic links, compiled under
    /// $TMPDIR, loaded, the compiled copy removed) or a ".mlmodelc" (loaded directly).
    static std::unique_ptr<PelloraManager> load(const platform::net::URL& from,
                                                platform::ml::MLComputeUnits computeUnits);

    /// Which option fits the context. Throws CancellationError (before any work), the encoding's
    /// PelloraError, the runtime's prediction errors, or invalidOutput.
    PelloraResult score(const std::string& context, const std::vector<std::string>& options,
                        const platform::concurrency::CancellationToken& token = {});

private:
    static void validateModel(const platform::ml::MLModel& model);
    static std::filesystem::path defaultCacheDirectory();

    std::shared_ptr<platform::ml::MLModel> model_;
    std::mutex mutex_;
};

}  // namespace tessaphone
