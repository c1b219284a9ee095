/*
 * Normalizes folder paths lexically before splitting them, so "a/b/", "a/./b" and "a/b" all have
 * the last component "b" and the parent "a".
 */
#include "toolkit/ASR/Parakeet/RepositoryFolder.hpp"

namespace tessaphone::RepositoryFolder {

namespace {

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    // "root/repo/" normalizes to a path whose filename is empty; taking the parent path strips
    // only that separator, giving "root/repo".
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::filesystem::path parentOf(const std::filesystem::path& folder) {
    return withoutTrailingSeparator(folder).parent_path();
}

bool isRepositoryFolder(const std::filesystem::path& folder, Repo repo) {
    return withoutTrailingSeparator(folder).filename() == folderName(repo);
}

}  // namespace tessaphone::RepositoryFolder
