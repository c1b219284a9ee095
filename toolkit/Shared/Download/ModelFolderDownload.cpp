/*
 * Makes sure one model family's repository folder under the models root holds its required files,
 * fetching the whole repository through ModelHub::download when needed. With force the folder is
 * deleted and always fetched again. Otherwise, a folder that ModelPresence finds complete by
 * `completeness`, after refreshing stale files through the same fetch, is returned without a
 * download.
 */
#include "toolkit/Shared/Download/ModelFolderDownload.hpp"

#include <system_error>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

fs::path ModelFolderDownload::run(bool force, const std::set<std::string>& requiredNames,
                                  const ProgressHandler& progressHandler, const DownloadContext& context,
                                  const AppLogger& logger) const {
    const fs::path target = folder();
    // Passes no extra names and no session configuration, so ModelHub::download uses its own
    // required names and the shared session.
    const auto fetch = [&] {
        ModelHub::download(repo, modelsRoot, variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, context);
    };
    if (force) {
        std::error_code ignored;
        // Removal errors are swallowed so that a missing folder does not stop the forced download.
        fs::remove_all(target, ignored);
    } else if (ModelPresence::completeAfterRefresh(target, ModelPresence::withRootMetadata(target, requiredNames),
                                                   fetch, completeness)) {
        logger.info(displayName + " models already present at: " + target.string());
        return target;
    }
    logger.info("Downloading " + displayName + " models" + downloadingDetail + " from HuggingFace...");
    fetch();
    if (logsSuccess) logger.info("Successfully downloaded " + displayName + " models");
    return target;
}

}  // namespace tessaphone
