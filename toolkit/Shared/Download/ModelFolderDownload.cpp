#include "toolkit/Shared/Download/ModelFolderDownload.hpp"

#include <system_error>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

fs::path ModelFolderDownload::run(bool force, const std::function<bool(const fs::path&)>& present,
                                  const ProgressHandler& progressHandler, const DownloadContext& context,
                                  const AppLogger& logger) const {
    const fs::path target = folder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
    } else if (present(target)) {
        logger.info(displayName + " models already present at: " + target.string());
        return target;
    }
    logger.info("Downloading " + displayName + " models" + downloadingDetail + " from HuggingFace...");
    ModelHub::download(repo, modelsRoot, variant, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt,
                       context);
    if (logsSuccess) logger.info("Successfully downloaded " + displayName + " models");
    return target;
}

}  // namespace tessaphone
