#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessaphone {

/// Whether the files a model family needs are in its repository folder: the one presence rule of every
/// loader and downloader, the rule by which the hub download (ModelHub::download) fills the folder. The
/// download trusts an item that is there, unless a transfer to it was left unfinished beside it
/// ("<file>.partial"): such a file it fetches again through that partial file, and it moves the new
/// copy into place only once it is complete.
///
/// Each required name (a file, or a folder such as a compiled bundle "X.mlmodelc") is
///   - missing: nothing is at folder/name (a final symbolic link is not followed); a compiled bundle
///     has no "coremldata.bin"; or a folder holds a partial file "<f>.partial" whose file f is not there;
///   - stale: it is there, but a partial file lies beside it ("<name>.partial") or, for a folder, beside
///     a file inside it. The present copy is complete (only a finished transfer is moved into place) and
///     stays in use until its replacement is;
///   - current: otherwise.
///
/// What a loader does with it: when a name is missing it downloads as for an empty folder (offline: the
/// error it gives for missing files). When the set is complete but stale it refreshes (`refresh`): the
/// download runs unless offline mode is set, and when it fails for any reason but a cancellation the
/// complete folder is used as it is (a warning names the failure). So a stale partial file is fetched
/// again on every path, and a load that cannot reach the hub still loads a complete folder.
struct ModelPresence {
    /// The missing names, sorted.
    std::vector<std::string> missing;
    /// The stale names, sorted.
    std::vector<std::string> stale;

    /// The presence of `names` in `folder`; never throws for a file-system error (an item that cannot be
    /// read counts as missing).
    static ModelPresence of(const std::filesystem::path& folder, const std::set<std::string>& names);

    bool complete() const { return missing.empty(); }
    bool current() const { return missing.empty() && stale.empty(); }

    /// For a set whose items are there: when one is stale, runs `download` (not in offline mode) to fetch
    /// it again. A failure of it other than a cancellation is logged at warning level and leaves the
    /// folder as it is; a cancellation is thrown. Missing names are not its business.
    void refresh(const std::filesystem::path& folder, const std::function<void()>& download) const;

    /// `names` with the metadata files (".json") that lie directly in `folder`: the repository download
    /// brings those with every listing (of the repositories whose listing sweeps them), so a stale one is
    /// fetched again with the required names.
    static std::set<std::string> withRootMetadata(const std::filesystem::path& folder, std::set<std::string> names);

    /// What makes a set complete for a loader: no missing name (`presence`), or, for the loaders whose
    /// contract is a plain existence test, something at every folder/name (`existence`, symbolic links
    /// followed, contents not inspected). The stale names are the same under both.
    enum class Completeness { presence, existence };

    /// The presence step of a loader that fills `folder` with `download`: false when the set is not
    /// complete (the loader then downloads as it always does); true when it is, after `refresh`.
    static bool completeAfterRefresh(const std::filesystem::path& folder, const std::set<std::string>& names,
                                     const std::function<void()>& download,
                                     Completeness completeness = Completeness::presence);
};

}  // namespace tessaphone
