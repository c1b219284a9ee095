#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tessaphone {

/// The per-folder lock that keeps two downloads, loads or purges of the same model folder from running
/// at once, between the threads of this process and between processes.
///
/// Folders are keyed by their absolute, normalised path with symbolic links of existing parts resolved,
/// so two spellings of one folder share a lock. The lock is recursive: a thread that holds it may take
/// it again (a load with recovery holds it while it downloads and purges through routines that lock the
/// same folder). Locks of different folders are independent, even when one folder lies inside the
/// other.
///
/// Between processes the lock is an advisory `flock` on the lock file `lockFile(folder)`: a hidden file
/// beside the folder (`<parent>/.<name>.lock`), never inside it, so purging the folder leaves it alone.
/// The parent is created when missing. Within the process, threads queue on an in-process mutex first,
/// and the one that gets it holds the file lock for all of them. A taker that has to wait for another
/// process logs that once ("DownloadUtils", info). When the lock file cannot be opened (a read-only
/// models folder, which nothing can write to anyway), the lock covers this process only and a warning
/// says so. A lock file removed while held (for example by clearing every cache) is noticed by the next
/// taker, which locks the new file instead of the orphaned one. The holder removes the lock file as it
/// lets the lock go, so none is left behind while nobody holds it.
class FolderLock {
public:
    /// Blocks until this thread holds the lock of `folder`.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// The key a folder is locked under.
    static std::string key(const std::filesystem::path& folder);

    /// The lock file of `folder`: ".<name>.lock" in the folder's parent (name and parent from `key`).
    static std::filesystem::path lockFile(const std::filesystem::path& folder);

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

}  // namespace tessaphone
