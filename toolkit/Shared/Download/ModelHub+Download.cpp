/*
 * Lists a Hugging Face model repository's tree and fetches the files one family needs into
 * <directory>/<folder name>, holding that folder's lock. repoIncludeRule turns the sub-path and
 * one pattern per required name into the predicate the lister applies to each entry. download
 * lists with it and looks at the repository root for required names the sub-path listing lacked.
 * It then resolves contained destinations, adopts a legacy cache and prepares the folder, fetches
 * file by file with byte progress, and throws if a required model is still missing.
 */
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ProgressReporter.hpp"

namespace tessaphone::ModelHub {
namespace {

namespace fs = std::filesystem;

// Returns false when the suffix is longer than the text, so substr never gets an out-of-range
// start.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A path counts as a bundle path when it is a .mlmodelc or .mlpackage entry or lies inside one,
// e.g. "sub/Enc.mlmodelc/weights/weight.bin".
bool isBundlePath(const std::string& path) {
    return endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") ||
           path.find(".mlmodelc/") != std::string::npos || path.find(".mlpackage/") != std::string::npos;
}

/// Whether the folder p lies on the way to, or inside, the entry named by pattern q.
bool leadsTo(const std::string& p, const std::string& q) {
    // Patterns end in "/", so the added "/" makes the test whole-component: "a" leads to "a/b/"
    // and "a/b/c" lies inside "a/b/", but "ab" does not lead to "a/".
    const std::string folder = p + "/";
    return folder.starts_with(q) || q.starts_with(folder);
}

// For example, "x/y/z.bin" gives "z.bin", and a path without "/" is returned whole.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HFTreeLister::IncludeRule repoIncludeRule(const std::optional<std::string>& subPath,
                                          const std::vector<std::string>& patterns, bool sweepsRootMetadata) {
    // The lister calls this once per entry; isFolder tells a folder from a file, and a true result
    // accepts the entry.
    return [subPath, patterns, sweepsRootMetadata](const std::string& p, bool isFolder) {
        const auto anyLeadsTo = [&] {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const auto& q) { return leadsTo(p, q); });
        };
        const auto startsWithPattern = [&] {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const auto& q) { return p.starts_with(q); });
        };
        if (subPath) {
            const std::string& s = *subPath;
            const bool inside = p.starts_with(s + "/");
            if (isFolder) {
                // With patterns, only a bundle folder on the way to or inside a pattern is
                // accepted, so unrequested bundles under the sub-path are left out; plain folders
                // inside the sub-path are always accepted.
                if (isBundlePath(p)) return patterns.empty() ? (p == s || inside) : anyLeadsTo();
                return p == s || inside || anyLeadsTo();
            }
            // Files outside the sub-path are refused here; download picks up required root files
            // with a second listing.
            if (!inside) return false;
            if (isBundlePath(p)) return patterns.empty() || startsWithPattern();
            // Besides pattern matches, loose .json, .model and .bin files inside the sub-path are
            // kept, e.g. "sub/config.json" with no pattern naming it; bundle contents are not
            // swept this way.
            return patterns.empty() || startsWithPattern() || endsWith(p, ".json") || endsWith(p, ".model") ||
                   endsWith(p, ".bin");
        }
        if (isFolder) return patterns.empty() || anyLeadsTo();
        if (patterns.empty() || startsWithPattern()) return true;
        // A required name that is a single file yields a pattern such as "vocab.txt/", which
        // matches the file "vocab.txt".
        if (std::any_of(patterns.begin(), patterns.end(), [&](const auto& q) { return p + "/" == q; }))
            return true;
        // Root .json and .txt files are swept only when asked; download passes false for Kokoro
        // alone.
        return sweepsRootMetadata && (endsWith(p, ".json") || endsWith(p, ".txt"));
    };
}

namespace detail {

std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& files, const fs::path& folder,
                                               Repo repo, const std::string& revision,
                                               const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles,
                                               const HFTreeLister::PageFetcher& fetch) {
    const auto contents = ModelCache::legacyCacheContents(folder, revision);
    // When no legacy cache exists for this folder and revision, the listing is returned unchanged.
    if (!contents) return files;
    const auto& bundles = contents->bundles;
    const auto& localFiles = contents->files;

    const auto relative = [&](const std::string& p) { return ModelCache::relativePath(p, subPath); };
    const auto matchesBundle = [&](const std::string& r) {
        return std::any_of(bundles.begin(), bundles.end(), [&](const std::string& b) {
            return b.empty() || b == r || r.starts_with(b + "/");
        });
    };
    // Matches remote paths, made relative to the sub-path, against what the legacy cache holds. A
    // folder is also accepted when a held bundle or file lies below it, so the lister can reach
    // those entries.
    const auto legacyRule = [&](const std::string& p, bool isFolder) {
        const std::string r = relative(p);
        if (matchesBundle(r) || localFiles.contains(r)) return true;
        if (!isFolder) return false;
        const std::string prefix = r + "/";
        return std::any_of(bundles.begin(), bundles.end(),
                           [&](const auto& b) { return b.starts_with(prefix); }) ||
               std::any_of(localFiles.begin(), localFiles.end(),
                           [&](const auto& f) { return f.starts_with(prefix); });
    };
    auto legacy = HFTreeLister::listTree(remotePath(repo), revision, subPath.value_or(""), legacyRule, fetch);

    // Held top-level files that neither listing found are looked up at the repository root, where
    // their bare names are full remote paths. This is done only with a sub-path, since otherwise
    // the legacy listing already starts at the root.
    if (includeRepoRootFiles && subPath) {
        std::set<std::string> remaining;
        for (const auto& f : localFiles) {
            if (f.find('/') == std::string::npos) remaining.insert(f);
        }
        for (const auto& file : files)
            remaining.erase(relative(file.path));
        for (const auto& file : legacy)
            remaining.erase(relative(file.path));
        if (!remaining.empty()) {
            auto root = HFTreeLister::listTree(
                remotePath(repo), revision, "",
                [&](const std::string& p, bool isFolder) { return !isFolder && remaining.contains(p); },
                fetch);
            legacy.insert(legacy.end(), root.begin(), root.end());
        }
    }

    dropBookkeepingEntries(legacy, subPath);
    // The original files stay first and in order; legacy entries are appended only for paths not
    // yet present.
    std::vector<RemoteFile> result = files;
    std::set<std::string> seen;
    for (const auto& file : files)
        seen.insert(file.path);
    for (const auto& file : legacy) {
        if (seen.insert(file.path).second) result.push_back(file);
    }
    return result;
}

}  // namespace detail

void download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              const ProgressHandler& progressHandler,
              const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
              const DownloadContext& context) {
    const std::string folder = folderName(repo);
    // Offline mode refuses before any session is made or the folder is locked.
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");
    const auto& log = detail::logger();
    log.info("Downloading " + folder + " from HuggingFace...");

    std::unique_ptr<platform::net::HTTPSession> ownSession;
    if (configuration) ownSession = std::make_unique<platform::net::HTTPSession>(*configuration);
    // A session of its own exists only when a configuration is given; otherwise the shared client
    // session is used.
    platform::net::HTTPSession& session = ownSession ? *ownSession : HFClient::session();
    const auto fetch = HFTreeLister::fetch(session, context.token, context.resolvedClock());

    const fs::path repoFolder = directory / folder;
    FolderLock lock(repoFolder);
    const std::string revision = ModelRegistry::mapRevision(remotePath(repo), tessaphone::revision(repo));

    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> subPath = tessaphone::subPath(repo);
    std::vector<std::string> patterns;
    // For example, sub-path "sub" and name "Enc.mlmodelc" give "sub/Enc.mlmodelc/"; without a
    // sub-path the pattern is "Enc.mlmodelc/".
    for (const auto& name : required)
        patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");

    if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});

    std::vector<RemoteFile> files =
        HFTreeLister::listTree(remotePath(repo), revision, subPath.value_or(""),
                               repoIncludeRule(subPath, patterns, repo != Repo::kokoro), fetch);
    // Required non-bundle names whose last component no listed file has are searched at the
    // repository root by last component, e.g. a missing "tokenizer.json", and the matches are
    // appended.
    if (subPath) {
        std::set<std::string> listedNames;
        for (const auto& file : files)
            listedNames.insert(lastComponent(file.path));
        std::set<std::string> rootNames;
        for (const auto& name : required) {
            if (!endsWith(name, ".mlmodelc") && !endsWith(name, ".mlpackage") &&
                !listedNames.contains(lastComponent(name))) {
                rootNames.insert(name);
            }
        }
        if (!rootNames.empty()) {
            auto root = HFTreeLister::listTree(
                remotePath(repo), revision, "",
                [&](const std::string& p, bool isFolder) {
                    return !isFolder && rootNames.contains(lastComponent(p));
                },
                fetch);
            files.insert(files.end(), root.begin(), root.end());
        }
    }
    // onlyBelowSubPath is false so the root files just added are accepted; the models root lets
    // folders be created beneath it.
    const detail::ListingTarget target{repo, revision, repoFolder, subPath, false, directory};
    // Destinations come first: they throw for any path leaving the folder before anything is
    // adopted or prepared. They also drop cache-bookkeeping entries from files in step, keeping
    // files and destinations index-aligned.
    const std::vector<fs::path> destinations = detail::destinations(target, files);
    detail::adoptAndPrepare(target, files, true, fetch);

    const int64_t n = static_cast<int64_t>(files.size());
    log.info("Found " + std::to_string(n) + " files to download");
    int64_t totalBytes = 0;
    // Negative sizes count as zero bytes.
    for (const auto& file : files)
        totalBytes += std::max<int64_t>(file.size, 0);
    int64_t doneBytes = 0;
    const ProgressReporter reporter{progressHandler, 0.5, true};

    for (int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const RemoteFile& file = files[index];
        const auto live = reporter.liveBytesCallback(doneBytes, totalBytes, i, n);
        const auto outcome =
            detail::fetchListedFile(target, file, destinations[index], live, config, configuration, context);
        // A file already in place adds its bytes to the done total but gets no log line or
        // progress report. An empty file created locally adds nothing.
        if (outcome == detail::FetchOutcome::alreadyPresent) {
            doneBytes += std::max<int64_t>(file.size, 0);
            continue;
        }
        if (outcome == detail::FetchOutcome::createdEmpty) continue;

        doneBytes += std::max<int64_t>(file.size, 0);
        // Logs every tenth downloaded file and the last one.
        if ((i + 1) % 10 == 0 || i == n - 1) {
            log.info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
        }
        if (progressHandler) {
            // The fraction uses bytes when any are known, else files; it is scaled into 0 to 0.5.
            // For example, 30 of 120 bytes reports 0.125.
            const double f = totalBytes >= 1
                                 ? static_cast<double>(doneBytes) / static_cast<double>(totalBytes)
                                 : static_cast<double>(i + 1) / static_cast<double>(n);
            progressHandler(
                DownloadProgress{0.5 * std::min(f, 1.0), DownloadPhase::downloading(i + 1, n, totalBytes)});
        }
    }

    // The final check throws for the first model name still missing.
    const auto missing = ModelCache::missingModels(repoFolder, required);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    log.info("Downloaded all required models for " + folder);
}

}  // namespace tessaphone::ModelHub
