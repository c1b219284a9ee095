#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirVariant.hpp"

namespace tessaphone {

/// Brings every file the Kokoro engine reads from the hub into the local cache, on demand: stage
/// bundles with the vocabulary and default voice, further voice packs (legacy JSON packs converted),
/// lexicons, the neural grapheme-to-phoneme models and the Mandarin and Japanese front-end files.
/// A present file counts as complete (every single file is written atomically); only the stage
/// bundles are checked for completeness, so that a bundle an interrupted download left without its
/// weights is fetched again.
namespace DuvozaVirResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

/// Files whose presence makes a compiled bundle folder complete.
const std::vector<std::string>& compiledBundleFiles();

/// `directory`, else <synthesis cache root>/Models.
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
/// The models root + the folder of the variant's repository.
std::filesystem::path repositoryDirectory(DuvozaVirVariant variant, const std::optional<std::filesystem::path>& directory);
/// <hub>/<repository>/resolve/main/<hubPath>; throws ModelRegistry::Error invalidURL.
std::string singleFileAddress(std::string_view repositoryId, std::string_view hubPath);

std::filesystem::path ensureModels(DuvozaVirVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {});
std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                      DuvozaVirVariant variant);
/// Never throws: the "kokoro" folder holding the lexicon, or nothing (warning logged).
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory,
                                                          bool british);
std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                         const std::optional<std::filesystem::path>& directory);
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory, const ProgressHandler& progressHandler = {});
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                 const ProgressHandler& progressHandler = {});
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const ProgressHandler& progressHandler = {});
/// Never throws; nothing when a table cannot be had (warning logged).
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
/// Never throws; nothing when a file or the bundle is missing (info logged).
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);

}  // namespace DuvozaVirResourceDownloader
}  // namespace tessaphone
