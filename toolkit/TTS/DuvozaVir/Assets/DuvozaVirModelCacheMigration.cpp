/*
 * Replaces cached stage bundles whose "model.mil" lacks the flexible-shape marker by moving each
 * aside to a backup folder, re-downloading the repository and checking the marker again.
 * repairIfNeeded first calls recoverInterruptedMigration so backups left by an earlier run are
 * resolved before legacy bundles are detected, and each failure after a move calls rollback to put
 * the backups back. The single shared instance holds its mutex across the whole sequence, so two
 * callers in the process never move the same folders at once.
 */
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirModelCacheMigration.hpp"

#include "platform/sys/MappedFile.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace DuvozaVirModelCompatibility {

bool carriesMarker(const fs::path& bundle) {
    try {
        // Any failure to open or map the file, including a missing bundle, counts as lacking the
        // marker.
        const auto file = platform::sys::MappedFile::open(bundle / "model.mil");
        return file.text().find(flexibleShapeAttribute) != std::string_view::npos;
    } catch (...) {
        return false;
    }
}

fs::path backupFolder(const fs::path& repoDirectory, const std::string& name) {
    return repoDirectory / (name + ".pre-flexible-shape-migration");
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path& repoDirectory,
                                                           const std::set<std::string>& modelNames) {
    std::vector<std::string> names;
    for (const auto& name : modelNames) {  // a std::set iterates in ascending order
        std::error_code error;
        // The error_code overload turns a filesystem error into "absent", so such a folder is not
        // scheduled for migration.
        if (fs::exists(repoDirectory / name, error) && !carriesMarker(repoDirectory / name)) names.push_back(name);
    }
    return names;
}

}  // namespace DuvozaVirModelCompatibility

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

DuvozaVirModelCacheMigrationCoordinator& DuvozaVirModelCacheMigrationCoordinator::shared() {
    static DuvozaVirModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

void DuvozaVirModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler) {
    using namespace DuvozaVirModelCompatibility;
    std::lock_guard lock(repairLock_);
    const auto& names = ModelNames::DuvozaVir::requiredCoreMLModels();
    recoverInterruptedMigration(repoDirectory, names);
    const auto legacy = existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

    // moved holds only names whose rename succeeded, so rollback restores exactly those: with
    // legacy {A, B}, a failed rename of B restores only A before rethrowing.
    std::vector<std::string> moved;
    for (const auto& name : legacy) {
        try {
            fs::rename(repoDirectory / name, backupFolder(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }
    try {
        // The download must recreate each moved folder; the check below treats a folder that is
        // still missing as legacy, because carriesMarker returns false for it.
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig{}, progressHandler);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    std::vector<std::string> stillLegacy;
    for (const auto& name : moved)
        if (!carriesMarker(repoDirectory / name)) stillLegacy.push_back(name);
    if (!stillLegacy.empty()) {
        rollback(moved, repoDirectory);
        throw DuvozaVirError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(stillLegacy));
    }
    // Reached only once every moved bundle carries the marker, so a backup that cannot be deleted
    // is just logged; a later recoverInterruptedMigration removes it because its bundle then
    // carries the marker.
    for (const auto& name : moved) {
        std::error_code error;
        fs::remove_all(backupFolder(repoDirectory, name), error);
        if (error)
            logger_.warning("Could not remove Kokoro ANE migration backup at " +
                            backupFolder(repoDirectory, name).string() + ": " + error.message());
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void DuvozaVirModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& repoDirectory,
                                                                          const std::set<std::string>& modelNames) {
    using namespace DuvozaVirModelCompatibility;
    for (const auto& name : modelNames) {
        const auto backup = backupFolder(repoDirectory, name);
        const auto bundle = repoDirectory / name;
        std::error_code error;
        if (!fs::exists(backup, error)) continue;
        // A marked bundle means the earlier run got past verification, so only its backup is
        // stale.
        if (carriesMarker(bundle)) {
            fs::remove_all(backup, error);
            if (error)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.message());
            continue;
        }
        // Otherwise the bundle is absent, partial or legacy and the backup is restored over it;
        // these calls use the throwing overloads, so a failure here propagates out of
        // repairIfNeeded before any new move.
        if (fs::exists(bundle, error)) fs::remove_all(bundle);
        fs::rename(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void DuvozaVirModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved, const fs::path& repoDirectory) {
    // Restores in reverse order of moving; a failure for one name is logged and the loop goes on,
    // so the other folders are still restored and the caller's own exception is the one rethrown.
    for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
        const auto bundle = repoDirectory / *name;
        const auto backup = DuvozaVirModelCompatibility::backupFolder(repoDirectory, *name);
        try {
            std::error_code error;
            if (fs::exists(bundle, error)) fs::remove_all(bundle);
            if (fs::exists(backup, error)) fs::rename(backup, bundle);
        } catch (const std::exception& failure) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + describe(failure));
        }
    }
}

}  // namespace tessaphone
