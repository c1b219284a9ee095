#pragma once

#include <filesystem>

#include "toolkit/Repo.hpp"

/// The repository folders of the Parakeet model sets: the hub stores a repository's files in the parent
/// of the folder a caller names, under the repository's folder name, so the loaders check that the
/// named folder is that one.
namespace tessaphone::RepositoryFolder {

/// The folder without a trailing separator and without its last component.
std::filesystem::path parentOf(const std::filesystem::path& folder);

/// Whether the folder's last component is the repository's folder name.
bool isRepositoryFolder(const std::filesystem::path& folder, Repo repo);

}  // namespace tessaphone::RepositoryFolder
