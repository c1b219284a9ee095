#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevLanguage.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevPrecision.hpp"

namespace tessaphone {

/// Brings what the Pocket engine needs into the model cache: a language pack (its compiled models and
/// "constants_bin"), the shared and per-language Mimi encoders, single voices, and the single files a
/// cached pack may lack (backfills). Local layout: <root>/Models/pocket-tts/v2.1/<language>, where root
/// is the directory passed in or the speech-synthesis cache folder. Stateless; every operation blocks
/// and may run on any thread. Logs go to the "RuvediDevResourceDownloader" category.
///
/// Decisions:
///   - A cached pack counts as present when `ModelCache::incompleteFiles` finds nothing missing, so a
///     bundle left half-written by an interrupted download is fetched again rather than failing every
///     later load.
///   - A voice that was just downloaded but does not load is deleted before the error is thrown, so
///     the next call fetches it afresh.
namespace RuvediDevResourceDownloader {

/// The repository folder: <root>/Models/pocket-tts (root: `directory`, else the cache folder).
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);

/// The language folder, after downloading the pack when an entry of the placement's required set is
/// missing or incomplete. A cached pack loses the other precision's flow-LM bundle and gets the
/// backfills; RuvediDEVError::modelNotFound when "pocket_state.mlmodelc" is still missing for aneState.
std::filesystem::path ensureModels(RuvediDevLanguage language, const std::optional<std::filesystem::path>& directory,
                                   RuvediDevPrecision precision, RuvediDevModelPlacement placement,
                                   const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

/// The shared encoder "mimi_encoderv2.mlmodelc" at the repository root (an existing folder is taken
/// as it is); RuvediDEVError::downloadFailed when the download leaves it missing.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                        const DownloadContext& context = {});

/// The pack's own "mimi_encoderv3.mlmodelc" when it is (or becomes) complete; nothing tells the caller
/// to use the shared encoder. Only cancellation is thrown.
std::optional<std::filesystem::path> ensurePackMimiEncoder(RuvediDevLanguage language,
                                                           const std::optional<std::filesystem::path>& directory,
                                                           const DownloadContext& context = {});

/// The shipped voice of that name, fetched into "constants_bin" when missing.
RuvediDevVoiceData ensureVoice(const std::string& voice, RuvediDevLanguage language,
                               const std::filesystem::path& languageRoot, const DownloadContext& context = {});

/// Whether the pack download leaves out this remote path: Finder litter, test audio, package sources,
/// compiled bundles outside `required`, and anything under a "constants" folder.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

}  // namespace RuvediDevResourceDownloader

}  // namespace tessaphone
