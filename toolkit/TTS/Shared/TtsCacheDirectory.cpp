#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/sys/StandardPaths.hpp"

namespace tessaphone::TtsCacheDirectory {

namespace {

// Creates the folder when nothing exists at its path (a file counts; a link counts by its target,
// so a dangling link fails to be replaced and the file system's error is thrown).
void createUnlessPresent(const std::filesystem::path& folder) {
    if (std::filesystem::exists(folder)) return;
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
