#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Which cached stage bundles are legacy: their "model.mil" lacks the flexible-shape marker.
namespace DuvozaVirModelCompatibility {

/// The 27 bytes "[FlexibleShapeInformation =".
inline constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

/// The names (ascending) whose bundle folder exists under `repoDirectory` and whose "model.mil" is
/// unreadable or lacks the marker. Never fails.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& repoDirectory,
                                                           const std::set<std::string>& modelNames);

/// Whether the bundle's "model.mil" holds the marker (false also when it cannot be read).
bool carriesMarker(const std::filesystem::path& bundle);

/// "<name>.pre-flexible-shape-migration" beside the bundle.
std::filesystem::path backupFolder(const std::filesystem::path& repoDirectory, const std::string& name);

}  // namespace DuvozaVirModelCompatibility

/// Replaces legacy stage bundles through backup, download and verification, with rollback; repairs an
/// interrupted migration first. One process-wide instance; one repair at a time.
class DuvozaVirModelCacheMigrationCoordinator {
public:
    static DuvozaVirModelCacheMigrationCoordinator& shared();

    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler);

private:
    DuvozaVirModelCacheMigrationCoordinator() = default;
    void recoverInterruptedMigration(const std::filesystem::path& repoDirectory, const std::set<std::string>& modelNames);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& repoDirectory);

    std::mutex repairLock_;
    AppLogger logger_{"DuvozaVirModelCacheMigration"};
};

}  // namespace tessaphone
