#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/sys/StandardPaths.hpp"

namespace tessaphone::TtsCacheDirectory {

namespace {

// Creates the folder when nothing (not even a dangling link) exists at its path.
void createUnlessPresent(const std::filesystem::path& folder) {
    if (std::filesystem::exists(std::filesystem::symlink_status(folder))) return;
    std::filesystem::create_directories(folder);
}

}  // namespace

std::filesystem::path ensure() {
    const auto folder = platform::sys::homeDirectory() / ".cache" / "tessaphone";
    createUnlessPresent(folder);
    return folder;
}

std::filesystem::path defaultCacheRoot() {
    const auto root = ensure() / "Models";
    createUnlessPresent(root);
    return root;
}

}  // namespace tessaphone::TtsCacheDirectory
