#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "toolkit/Shared/Download/DownloadProgress.hpp"

/// Makes sure everything the StyleTTS2 engine reads from disk is present before anything loads it:
/// the eight default models and the two bundles of a token bucket (R/"styletts2"), the English neural
/// grapheme-to-phoneme assets and the American lexicon cache (R/"kokoro"). R is the caller's folder,
/// or the speech-synthesis model root (TtsCacheDirectory::defaultCacheRoot()). Nothing is loaded or
/// examined for content here; a damaged bundle shows when the store loads it. Network and listing
/// failures arrive as StyleTTS2Error downloadFailed; errors of the cache root and of creating the
/// "kokoro" folder pass unchanged.
namespace tessaphone::StyleTTS2ResourceDownloader {

/// R/"styletts2", after downloading the default set when one of its eight bundles is missing.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const ProgressHandler& progressHandler = {});

/// Fetches the missing bundles of bucket `forT` (64, 128 or 256) into `repo` (R/"styletts2");
/// noBucketAvailable(forT) for any other size.
void ensureBucket(int64_t forT, const std::filesystem::path& repo);

/// Fetches the Kokoro repository's G2P set ("g2p-only") into R/"kokoro" unless all three files exist.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const ProgressHandler& progressHandler = {});

/// R/"kokoro"/"us_lexicon_cache.json", fetched when missing (R/"kokoro" is created first).
std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory);

}  // namespace tessaphone::StyleTTS2ResourceDownloader
