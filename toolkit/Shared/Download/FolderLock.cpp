#include "toolkit/Shared/Download/FolderLock.hpp"

#include <map>
#include <string>

namespace tessaphone {
namespace {

std::shared_ptr<std::recursive_mutex> mutexFor(const std::string& key) {
    static std::mutex registryMutex;
    // Entries are never removed: a process touches a bounded number of model folders.
    static std::map<std::string, std::shared_ptr<std::recursive_mutex>> registry;
    std::lock_guard guard(registryMutex);
    auto& entry = registry[key];
    if (!entry) entry = std::make_shared<std::recursive_mutex>();
    return entry;
}

}  // namespace

std::string FolderLock::key(const std::filesystem::path& folder) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(folder, error);
    if (error) absolute = folder;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) resolved = absolute;
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

FolderLock::FolderLock(const std::filesystem::path& folder) : mutex_(mutexFor(key(folder))) {
    mutex_->lock();
}

FolderLock::~FolderLock() {
    mutex_->unlock();
}

}  // namespace tessaphone
