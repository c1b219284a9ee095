#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"

namespace tessaphone {

class AppLogger;

/// One model family's repository folder under a models root, fetched whole from the hub.
struct ModelFolderDownload {
    ModelFolderDownload(Repo repo, std::filesystem::path modelsRoot, std::string displayName)
        : repo(repo), modelsRoot(std::move(modelsRoot)), displayName(std::move(displayName)) {}

    Repo repo;
    std::filesystem::path modelsRoot;
    std::optional<std::string> variant;
    /// "CAM++": the log says "CAM++ models already present at: …", "Downloading CAM++ models…".
    std::string displayName;
    /// Said after "models" in the downloading line, e.g. " (int8)".
    std::string downloadingDetail;
    /// What makes the folder complete (Canary's contract is the plain existence test).
    ModelPresence::Completeness completeness = ModelPresence::Completeness::presence;
    /// Whether "Successfully downloaded <displayName> models" follows a download.
    bool logsSuccess = true;

    /// <modelsRoot>/<the repository's folder name>.
    std::filesystem::path folder() const { return modelsRoot / folderName(repo); }

    /// Makes sure the folder holds the family's models `requiredNames`: with `force` it is removed first;
    /// otherwise it is returned when they are complete by `completeness` (after the refresh of stale files,
    /// whose failure keeps the complete folder). Else the repository (its variant) is downloaded under the
    /// models root. Returns the folder; errors of the hub pass through.
    std::filesystem::path run(bool force, const std::set<std::string>& requiredNames,
                              const ProgressHandler& progressHandler, const DownloadContext& context,
                              const AppLogger& logger) const;
};

}  // namespace tessaphone
