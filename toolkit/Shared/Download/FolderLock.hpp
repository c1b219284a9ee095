#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace tessaphone {

/// The per-folder lock that keeps two downloads, loads or purges of the same model folder from running
/// at once within the process.
///
/// Folders are keyed by their absolute, normalised path with symbolic links of existing parts resolved,
/// so two spellings of one folder share a lock. The lock is recursive: a thread that holds it may take
/// it again (a load with recovery holds it while it downloads and purges through routines that lock the
/// same folder). Locks of different folders are independent, even when one folder lies inside the
/// other. It does not reach other processes.
class FolderLock {
public:
    /// Blocks until this thread holds the lock of `folder`.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// The key a folder is locked under.
    static std::string key(const std::filesystem::path& folder);

private:
    std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace tessaphone
