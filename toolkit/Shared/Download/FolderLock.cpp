#include "toolkit/Shared/Download/FolderLock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

struct FolderLock::Entry {
    std::string key;
    std::recursive_mutex mutex;
    /// How many FolderLock objects of the holding thread are alive, and the locked file's descriptor
    /// (-1: none); both touched only by the thread that holds `mutex`.
    int depth = 0;
    int fd = -1;
};

namespace {

const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

std::shared_ptr<FolderLock::Entry> entryFor(const std::string& key) {
    static std::mutex registryMutex;
    // Entries are never removed: a process touches a bounded number of model folders.
    static std::map<std::string, std::shared_ptr<FolderLock::Entry>> registry;
    std::lock_guard guard(registryMutex);
    auto& entry = registry[key];
    if (!entry) {
        entry = std::make_shared<FolderLock::Entry>();
        entry->key = key;
    }
    return entry;
}

bool sameFile(int fd, const fs::path& path) {
    struct stat held {};
    struct stat current {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

/// Takes the file lock of the folder keyed `key`; returns its descriptor, or -1 when the lock file
/// cannot be used (logged).
int lockAcrossProcesses(const std::string& key) {
    const fs::path file = FolderLock::lockFile(key);
    if (file.empty()) return -1;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    bool announced = false;
    while (true) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EINTR) continue;
            logger().warning("Cannot open lock file " + file.string() + " (" + std::strerror(errno) + "); " +
                             key + " is locked against this process's threads only");
            return -1;
        }
        int result = ::flock(fd, LOCK_EX | LOCK_NB);
        if (result != 0 && errno == EWOULDBLOCK) {
            if (!announced) {
                logger().info("Waiting for another process to finish with " + key);
                announced = true;
            }
            do {
                result = ::flock(fd, LOCK_EX);
            } while (result != 0 && errno == EINTR);
        }
        if (result != 0) {
            const int error = errno;
            closeQuietly(fd);
            logger().warning("Cannot lock " + file.string() + " (" + std::strerror(error) + "); " + key +
                             " is locked against this process's threads only");
            return -1;
        }
        // The file may have been removed, and perhaps made again, while this process waited: a lock on
        // the removed file excludes nobody, so lock the file that is there now.
        if (sameFile(fd, file)) return fd;
        closeQuietly(fd);
    }
}

}  // namespace

std::string FolderLock::key(const fs::path& folder) {
    std::error_code error;
    auto absolute = fs::absolute(folder, error);
    if (error) absolute = folder;
    auto resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute;
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

fs::path FolderLock::lockFile(const fs::path& folder) {
    const fs::path keyed = key(folder);
    const std::string name = keyed.filename().string();
    if (name.empty() || !keyed.has_parent_path()) return {};
    return keyed.parent_path() / ("." + name + ".lock");
}

FolderLock::FolderLock(const fs::path& folder) : entry_(entryFor(key(folder))) {
    entry_->mutex.lock();
    if (entry_->depth == 0) {
        try {
            entry_->fd = lockAcrossProcesses(entry_->key);
        } catch (...) {
            entry_->mutex.unlock();
            throw;
        }
    }
    ++entry_->depth;
}

FolderLock::~FolderLock() {
    if (--entry_->depth == 0) {
        // The lock file goes while it is still held, so nothing is left behind once no one holds it; a
        // process that opened it meanwhile notices the file is gone when it gets the lock, and locks
        // the file that is there then.
        if (entry_->fd >= 0 && sameFile(entry_->fd, lockFile(entry_->key))) {
            std::error_code ignored;
            fs::remove(lockFile(entry_->key), ignored);
        }
        closeQuietly(entry_->fd);  // releases the file lock
        entry_->fd = -1;
    }
    entry_->mutex.unlock();
}

}  // namespace tessaphone
