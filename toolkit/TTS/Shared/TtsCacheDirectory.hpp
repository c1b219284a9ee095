#pragma once

#include <filesystem>

/// The speech-synthesis engines' cache folder, <home>/.cache/tessaphone (the user's home, not
/// $XDG_CACHE_HOME: the folder `ModelHub::clearAllCaches` removes), and its shared model root
/// <home>/.cache/tessaphone/Models, under which each engine has a folder of its own
/// (Models/kokoro holds the Kokoro assets and the shared grapheme-to-phoneme models).
namespace tessaphone::TtsCacheDirectory {

/// The cache folder, created with its missing parents when nothing exists at its path (anything
/// that exists there, even a regular file, is returned as it is). A failure to create it is
/// thrown as the file system's own error (std::filesystem::filesystem_error).
std::filesystem::path ensure();

/// The model root <cache folder>/Models, created like `ensure()` does. Every engine store calls
/// this one function (it is the same private helper in each of them).
std::filesystem::path defaultCacheRoot();

}  // namespace tessaphone::TtsCacheDirectory
