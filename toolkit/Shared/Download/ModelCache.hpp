#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Shared/Download/RemoteFile.hpp"

namespace tessaphone {

/// The on-disk cache of downloaded model repositories: the revision marker of each repository folder,
/// keep-or-wipe preparation, adoption of folders written before markers existed, the checks of missing
/// and incomplete files and of compiled bundles, the purge of a damaged folder, and the safe forms of
/// paths and folder creation.
///
/// Safety decisions:
///   - Every path that comes from a listing is joined through `containedPath`, which refuses (with
///     UnsafePathError) anything that would leave the folder; adoption and the size checks never touch
///     a file outside the repository folder.
///   - `createDirectoryRobustly` removes an ordinary file that blocks the folder only below the given
///     models root; outside it (or without a root) a blocking file is an error, never deleted.
///   - The legacy walk does not follow symbolic links and never lists one, so adoption deletes only
///     items that really lie in the folder.
///   - The names the cache and the downloads keep for themselves (`isBookkeepingPath`) are never taken
///     from a listing: the downloads skip such entries, so a listing cannot plant a revision marker, a
///     partial file, a validator sidecar or a lock file.
///
/// Errors of file operations are `std::filesystem::filesystem_error` (or `std::system_error`); the
/// layout check throws `platform::net::DomainError` of the Cocoa domain (codes 4 and 259). Logs go to
/// the "DownloadUtils" category.
namespace ModelCache {

/// The marker file directly in a repository folder: the revision followed by one line feed.
inline constexpr const char* revisionMarkerName = ".tessaphone-revision";

/// Makes `folder` ready for files of `revision`: kept (created when missing) when its marker names the
/// revision (trimmed), or when it has no marker and the revision is "main"; otherwise removed, created
/// again and, unless the revision is "main", stamped.
void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);

/// Whether the folder's marker agrees with `expectedRevision`: an unreadable marker agrees only with
/// "main"; a marker that is not UTF-8 never agrees; else its trimmed text must equal the revision.
bool markerAgrees(const std::filesystem::path& folder, const std::string& expectedRevision);

struct LegacyContents {
    /// Relative paths of compiled bundles ("" when the folder itself is one).
    std::set<std::string> bundles;
    /// Relative paths of the other regular files (partial downloads left out).
    std::set<std::string> files;

    bool operator==(const LegacyContents&) const = default;
};

/// What an unmarked folder holds when `revision` is not "main"; nothing when the revision is "main",
/// the folder has a marker, or it is missing or not a folder.
std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder,
                                                  const std::string& revision);

/// Keeps the files of a legacy folder whose content matches their listing, deletes the rest (a bundle
/// as a whole when one of its files differs), removes leftover partial downloads, and stamps the folder.
/// Does nothing when the folder is not a legacy folder.
void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                      const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

/// The required names (sorted) that are absent, or that are compiled bundles failing the layout check
/// or holding a leftover ".partial" file.
std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                         const std::set<std::string>& requiredFiles);

/// The names (sorted) with nothing at folder + name.
std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                       const std::set<std::string>& models);

/// Throws unless `url` is a folder holding "coremldata.bin": Cocoa error 4 "Model file not found: " +
/// name when nothing is there; Cocoa error 259 "Model path is not a directory: " + name, or "Missing
/// coremldata.bin in model: " + name (logged at error level first).
void validateCompiledModelLayout(const std::filesystem::path& url, const std::string& name);

/// Creates `url` with its parents. An ordinary file in the way is removed (warning "Removing file
/// blocking directory creation: <path>") and replaced by a folder only when it lies strictly below
/// `modelsRoot`; anywhere else it makes the call fail.
void createDirectoryRobustly(const std::filesystem::path& url,
                             const std::optional<std::filesystem::path>& modelsRoot = std::nullopt);

/// Removes the folder; logs "Successfully deleted corrupted cache at <path>"; a missing folder is
/// silent; other failures are logged, never thrown.
void purgeCorruptedCache(const std::filesystem::path& folder) noexcept;

/// The listed files (sizes above 0) whose local copy is smaller, as "<relative path> (<local>/<listed>
/// bytes)", sorted.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::string>& subPath);

/// Whether the error says that an item does not exist (ENOENT, Cocoa 4 or 260), itself or through its
/// chain of underlying errors.
bool isMissingFile(const std::exception_ptr& error);

/// Whether the local file matches the listed file: it has a content identifier, the local item is a
/// regular file of the listed size (when listed), and the digest (64 hex digits for SHA-256, 40 for the
/// git blob SHA-1, compared lower-cased) equals the file's.
bool hasMatchingContent(const RemoteFile& remote, const std::filesystem::path& local);

/// Whether one component of the relative path is a name the cache keeps for itself: the revision marker,
/// a partial download ("<file>.partial") or its validator sidecar ("<file>.partial.etag"), or a folder
/// lock (".<folder>.lock", which a nested repository folder has inside its parent's).
bool isBookkeepingPath(std::string_view relative);

/// The listed path relative to the folder: without the leading subPath + "/" when it has one.
std::string relativePath(const std::string& listedPath, const std::optional<std::string>& subPath);

/// folder + relative, refused with UnsafePathError when `relative` is empty, absolute, has a "." or
/// ".." component, or when an existing part of the result resolves (through symbolic links) outside
/// the folder.
std::filesystem::path containedPath(const std::filesystem::path& folder, std::string_view relative);

}  // namespace ModelCache
}  // namespace tessaphone
