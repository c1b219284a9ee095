/*
 * Keeps the on-disk model cache consistent with the revisions it was downloaded for. A marker file
 * in each repository folder names its revision, and its absence stands for "main"; it decides
 * whether a folder is kept or wiped before a download. Folders written without a marker are walked
 * and reconciled against a listing: digest-matched files stay, everything else goes, and then the
 * marker is written. Every path taken from a listing is joined through containedPath before
 * adoption or the size check touches the disk. The rest checks completeness and layout, creates
 * folders past blocking files, purges damaged folders and classifies missing-file errors.
 */
#include "toolkit/Shared/Download/ModelCache.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/crypto/Digest.hpp"
#include "platform/net/DomainError.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone::ModelCache {
namespace {

namespace fs = std::filesystem;
using platform::net::DomainError;

// Codes of the Cocoa error domain: the first two are thrown by the layout check, and all three are
// recognised by isMissingFile.
constexpr int64_t cocoaFileNoSuchFile = 4;
constexpr int64_t cocoaFileReadCorruptFile = 259;
constexpr int64_t cocoaFileReadNoSuchFile = 260;

// A function-local static, built on first use, so every log line here goes to the one
// "DownloadUtils" category.
const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

// Any read failure, not only a missing file, collapses to nothing, so callers treat an unreadable
// marker exactly like an absent one, which only "main" agrees with.
std::optional<std::string> readMarker(const fs::path& folder) {
    try {
        return platform::sys::readFile(folder / revisionMarkerName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Lets the marker that writeMarker ends with a line feed compare equal to the bare revision, e.g.
// "v2\n" becomes "v2".
std::string trimmed(std::string_view text) {
    return platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
}

void writeMarker(const fs::path& folder, const std::string& revision) {
    platform::sys::writeFileAtomically(folder / revisionMarkerName, revision + "\n");
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// The item's status without following a final symbolic link; nothing when it does not exist.
std::optional<fs::file_status> statusIfPresent(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return std::nullopt;
        }
        throw fs::filesystem_error("cannot read attributes", path, error);
    }
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    return status;
}

// On an error symlink_status reports no type, so failures count as absent, while a dangling link
// counts as present.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

/// Removes an item and everything in it; a missing item is fine, other failures throw.
void removeIfPresent(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("cannot remove", path, error);
    }
}

// Accepts lower-case hex only, so callers lower-case the digest first.
bool isHexDigest(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Strips trailing slashes but keeps a lone "/", so "/a/b/../c/" becomes "/a/c" and the root stays
// "/", giving prefix comparisons a stable form.
std::string lexicalKey(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

// Example: marker "v2\n" and revision "v2" keep the folder; revision "v3" wipes it and stamps
// "v3\n". A marker that is not UTF-8 leaves keep false, so the folder is wiped.
void prepareForDownload(const fs::path& folder, const std::string& revision) {
    const auto marker = readMarker(folder);
    bool keep = false;
    if (!marker) {
        keep = revision == "main";
    } else if (platform::text::isValidUtf8(*marker)) {
        keep = trimmed(*marker) == revision;
    }
    if (keep) {
        fs::create_directories(folder);
        return;
    }
    removeIfPresent(folder);
    fs::create_directories(folder);
    // "main" is never stamped, because a folder without a marker already means "main".
    if (revision != "main") writeMarker(folder, revision);
}

bool markerAgrees(const fs::path& folder, const std::string& expectedRevision) {
    const auto marker = readMarker(folder);
    if (!marker) return expectedRevision == "main";
    if (!platform::text::isValidUtf8(*marker)) return false;
    return trimmed(*marker) == expectedRevision;
}

std::optional<LegacyContents> legacyCacheContents(const fs::path& folder, const std::string& revision) {
    if (revision == "main") return std::nullopt;
    // Only existence is tested, so even an unreadable marker makes the folder non-legacy.
    if (itemExists(folder / revisionMarkerName)) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;

    // Resolving the folder first makes every walked path start with rootText, which the prefix
    // strip below relies on.
    const fs::path root = fs::canonical(folder);
    LegacyContents contents;
    if (root.extension() == ".mlmodelc") contents.bundles.insert("");
    const std::string rootText = root.string();

    // Without follow_directory_symlink the walk never descends through a linked folder, and the
    // check below skips the links themselves.
    fs::recursive_directory_iterator walk(root, fs::directory_options::none);
    for (auto entry = fs::begin(walk); entry != fs::end(walk); ++entry) {
        const auto status = statusIfPresent(entry->path());
        if (!status || fs::is_symlink(*status)) continue;
        const std::string full = entry->path().string();
        // Guards the substr for an entry no longer than the root plus its separator.
        if (full.size() <= rootText.size() + 1) continue;
        const std::string relative = full.substr(rootText.size() + 1);
        // A bundle is recorded as one unit and its contents are not walked, so adoption keeps or
        // deletes it whole.
        if (entry->path().extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            if (fs::is_directory(*status)) walk.disable_recursion_pending();
            continue;
        }
        // Partial downloads are left out here, because adoption removes them by name for every
        // listed file.
        if (endsWith(relative, ".partial") || endsWith(relative, ".partial.etag")) continue;
        if (fs::is_regular_file(*status)) contents.files.insert(relative);
    }
    return contents;
}

// Every '/'-separated component is tested; `start <= size` lets the last one, even an empty one
// after a trailing slash, be checked. The size test admits ".models.lock" (true) but not ".lock"
// or "..lock".
bool isBookkeepingPath(std::string_view relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view name = relative.substr(start, end - start);
        if (name == revisionMarkerName || endsWith(name, ".partial") || endsWith(name, ".partial.etag") ||
            (name.size() > 6 && name.front() == '.' && endsWith(name, ".lock"))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The prefix must include the slash: with subPath "sub", "sub/x" becomes "x" but "subway/x" is
// returned unchanged.
std::string relativePath(const std::string& listedPath, const std::optional<std::string>& subPath) {
    if (subPath) {
        const std::string prefix = *subPath + "/";
        if (listedPath.starts_with(prefix)) return listedPath.substr(prefix.size());
    }
    return listedPath;
}

// All decisions are made before any removal, so an UnsafePathError from containedPath, or a
// failure while hashing, propagates with nothing deleted.
void adoptLegacyCache(const fs::path& folder, const std::string& revision,
                      const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath) {
    const auto contents = legacyCacheContents(folder, revision);
    if (!contents) return;
    const bool folderIsBundle = folder.extension() == ".mlmodelc";

    std::set<std::string> listedPaths;
    std::set<std::string> listedBundles;
    std::set<std::string> bundlesToDelete;
    std::vector<std::string> filesToDelete;
    std::vector<std::pair<std::string, std::optional<std::string>>> keptFiles;  // relative path, bundle key

    for (const auto& file : files) {
        const std::string relative = relativePath(file.path, subPath);
        const fs::path local = containedPath(folder, relative);
        listedPaths.insert(relative);
        std::optional<std::string> bundleKey;
        // When the folder is itself a bundle, every file belongs to the bundle "", so one mismatch
        // deletes the whole folder.
        if (folderIsBundle) {
            bundleKey = "";
        } else {
            std::string prefix;
            // The key is the path up to the first component ending in ".mlmodelc":
            // "a/B.mlmodelc/w/x.bin" gives "a/B.mlmodelc".
            for (const auto& component : fs::path(relative)) {
                prefix += (prefix.empty() ? "" : "/") + component.string();
                if (endsWith(component.string(), ".mlmodelc")) {
                    bundleKey = prefix;
                    listedBundles.insert(prefix);
                    break;
                }
            }
        }
        // A mismatched file inside a bundle condemns the whole bundle, not the single file.
        if (hasMatchingContent(file, local)) {
            keptFiles.emplace_back(relative, bundleKey);
        } else if (bundleKey) {
            bundlesToDelete.insert(*bundleKey);
        } else {
            filesToDelete.push_back(relative);
        }
    }
    // Bundles on disk that the listing does not name are deleted. The folder-as-bundle "" is
    // exempt, because the loop above never adds it to listedBundles.
    for (const auto& bundle : contents->bundles) {
        if (!listedBundles.contains(bundle) && !(folderIsBundle && bundle.empty()))
            bundlesToDelete.insert(bundle);
    }
    for (const auto& file : contents->files) {
        if (!listedPaths.contains(file)) filesToDelete.push_back(file);
    }

    // Removal order: condemned bundles, then unlisted or mismatched files, then their partials,
    // then the partials of kept files. An item already gone with its bundle is skipped by
    // removeIfPresent.
    std::vector<fs::path> deletions;
    for (const auto& bundle : bundlesToDelete)
        deletions.push_back(bundle.empty() ? folder : containedPath(folder, bundle));
    for (const auto& file : filesToDelete)
        deletions.push_back(containedPath(folder, file));
    for (const auto& file : filesToDelete) {
        deletions.push_back(containedPath(folder, file + ".partial"));
        deletions.push_back(containedPath(folder, file + ".partial.etag"));
    }
    for (const auto& [file, bundleKey] : keptFiles) {
        // The bundle's own removal already takes these partials.
        if (bundleKey && bundlesToDelete.contains(*bundleKey)) continue;
        deletions.push_back(containedPath(folder, file + ".partial"));
        deletions.push_back(containedPath(folder, file + ".partial.etag"));
    }
    for (const auto& path : deletions)
        removeIfPresent(path);

    // The folder may have been removed as bundle "", so it is recreated before stamping. The
    // marker then makes a second call return early.
    fs::create_directories(folder);
    writeMarker(folder, revision);
}

// A bundle must pass the layout check and hold no ".partial" anywhere inside; any other name only
// has to exist, not following a final link.
std::vector<std::string> incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const fs::path path = folder / name;
        if (endsWith(name, ".mlmodelc")) {
            try {
                validateCompiledModelLayout(path, name);
            } catch (const std::exception&) {
                incomplete.push_back(name);
                continue;
            }
            std::error_code error;
            bool hasPartial = false;
            // The error_code overloads end the walk at the first error instead of throwing, so an
            // unreadable bundle counts as holding no partial.
            for (fs::recursive_directory_iterator walk(path, error), end; !error && walk != end;
                 walk.increment(error)) {
                if (walk->path().extension() == ".partial") {
                    hasPartial = true;
                    break;
                }
            }
            if (hasPartial) incomplete.push_back(name);
        } else if (!itemExists(path)) {
            incomplete.push_back(name);
        }
    }
    return incomplete;  // a std::set iterates in ascending order
}

// Only existence is tested, not type; a dangling link counts as present.
std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        if (!itemExists(folder / name)) missing.push_back(name);
    }
    return missing;
}

// fs::status follows links, so a link to a bundle folder passes. A status error reads as "not
// found" (code 4), and an error probing coremldata.bin reads as missing (code 259).
void validateCompiledModelLayout(const fs::path& url, const std::string& name) {
    std::error_code error;
    const auto status = fs::status(url, error);
    if (!fs::exists(status)) {
        throw DomainError(DomainError::cocoaErrorDomain, cocoaFileNoSuchFile, "Model file not found: " + name,
                          nullptr);
    }
    if (!fs::is_directory(status)) {
        throw DomainError(DomainError::cocoaErrorDomain, cocoaFileReadCorruptFile,
                          "Model path is not a directory: " + name, nullptr);
    }
    if (!fs::exists(url / "coremldata.bin", error)) {
        logger().error("Missing coremldata.bin in " + name);
        throw DomainError(DomainError::cocoaErrorDomain, cocoaFileReadCorruptFile,
                          "Missing coremldata.bin in model: " + name, nullptr);
    }
}

// Walks the absolute, normalised target from the root. At the first missing prefix it creates
// everything that remains and returns. Example: with root "/m", a file at "/m/repo" is replaced by
// a folder, while "/m" itself fails the strictly-below size test and is never replaced.
void createDirectoryRobustly(const fs::path& url, const std::optional<fs::path>& modelsRoot) {
    std::error_code error;
    if (fs::is_directory(url, error)) return;
    const fs::path target = fs::absolute(url).lexically_normal();
    const std::optional<std::string> rootKey =
        modelsRoot ? std::optional(lexicalKey(fs::absolute(*modelsRoot))) : std::nullopt;

    fs::path prefix;
    for (const auto& component : target) {
        if (component.empty()) continue;
        prefix /= component;
        const auto status = statusIfPresent(prefix);
        if (!status) {
            fs::create_directories(target);
            return;
        }
        // Follows links, so a link to a folder counts as a folder; a link to a file or a dangling
        // link falls through to the blocking-file rule.
        if (fs::is_directory(fs::status(prefix, error))) continue;
        const std::string key = lexicalKey(prefix);
        const bool insideRoot =
            rootKey && key.size() > rootKey->size() + 1 && key.starts_with(*rootKey + "/");
        if (!insideRoot) {
            throw fs::filesystem_error("a file blocks the folder outside the models root", prefix,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        logger().warning("Removing file blocking directory creation: " + prefix.string());
        fs::remove(prefix);
        fs::create_directory(prefix);
    }
}

// A dangling link still counts as present and is removed. The inner catch keeps a failing logger
// from breaking noexcept.
void purgeCorruptedCache(const fs::path& folder) noexcept {
    try {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(folder, error))) return;
        fs::remove_all(folder);
        logger().info("Successfully deleted corrupted cache at " + folder.string());
    } catch (const std::exception& failure) {
        try {
            logger().warning(std::string("Failed to delete cache: ") + failure.what());
            logger().info("Will attempt to overwrite during re-download");
        } catch (...) {
        }
    }
}

// Sizes of 0 or below are skipped. A path that containedPath refuses, or a missing file, is
// reported as 0 local bytes instead of throwing, e.g. "w.bin (0/4096 bytes)".
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath) {
    std::vector<std::string> entries;
    for (const auto& file : remote) {
        if (file.size <= 0) continue;
        const std::string relative = relativePath(file.path, subPath);
        int64_t localSize = 0;
        try {
            const fs::path local = containedPath(folder, relative);
            std::error_code error;
            const auto size = fs::file_size(local, error);
            if (!error) localSize = static_cast<int64_t>(size);
        } catch (const UnsafePathError&) {
        }
        if (localSize < file.size) {
            entries.push_back(relative + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) +
                              " bytes)");
        }
    }
    // Sorted as whole strings, so the order follows the relative paths.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Follows the chain of underlying errors for at most 32 steps, so a cyclic chain cannot loop
// forever. A system_error decides at once, and any other type means false.
bool isMissingFile(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 32; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const DomainError& domain) {
            if (domain.domain() == DomainError::cocoaErrorDomain &&
                (domain.code() == cocoaFileNoSuchFile || domain.code() == cocoaFileReadNoSuchFile)) {
                return true;
            }
            if (domain.domain() == "NSPOSIXErrorDomain" && domain.code() == ENOENT) return true;
            current = domain.underlyingError();
        } catch (const std::system_error& system) {
            return system.code() == std::errc::no_such_file_or_directory;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The cheap tests (identifier, regular file, size) come before hashing. A negative listed size
// skips the size test, and a digest of the wrong length returns false without reading the file.
bool hasMatchingContent(const RemoteFile& remote, const fs::path& local) {
    if (!remote.contentID) return false;
    const auto status = statusIfPresent(local);
    if (!status || !fs::is_regular_file(*status)) return false;
    if (remote.size >= 0 && static_cast<int64_t>(fs::file_size(local)) != remote.size) return false;
    const std::string expected = asciiLowercased(remote.contentID->value);
    // Any kind other than lfsSHA256 is compared as a git blob SHA-1.
    if (remote.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256) {
        return isHexDigest(expected, 64) && platform::crypto::sha256HexOfFile(local) == expected;
    }
    return isHexDigest(expected, 40) && platform::crypto::gitBlobSHA1HexOfFile(local) == expected;
}

// The lexical checks refuse "a//b", a trailing "/", "./x" and "a/../b" before anything touches the
// disk.
fs::path containedPath(const fs::path& folder, std::string_view relative) {
    const auto refuse = [&] { throw UnsafePathError(folder.string(), std::string(relative)); };
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        refuse();
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view component = relative.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") refuse();
        start = end + 1;
    }
    const fs::path joined = folder / fs::path(std::string(relative));

    // An existing part of the path must not lead out of the folder through a symbolic link.
    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder), error);
    if (error) return joined;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(joined), error);
    if (error) return joined;
    const std::string baseKey = lexicalKey(base);
    const std::string resolvedKey = lexicalKey(resolved);
    // The resolved path must be strictly longer than the base and continue with '/', so "/m/repo2"
    // does not pass for base "/m/repo", and a link that resolves to the folder itself is refused.
    if (!(resolvedKey.size() > baseKey.size() && resolvedKey.starts_with(baseKey) &&
          (baseKey == "/" || resolvedKey[baseKey.size()] == '/'))) {
        refuse();
    }
    return joined;
}

}  // namespace tessaphone::ModelCache
