#include "toolkit/Shared/Download/ModelPresence.hpp"

#include <system_error>

#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;

enum class ItemState { current, stale, missing };

bool itemExists(const fs::path& path) {
    std::error_code error;
    // A dangling symbolic link counts as present; an error makes the item count as absent.
    return fs::exists(fs::symlink_status(path, error));
}

fs::path partialBeside(const fs::path& path) {
    fs::path partial = path;
    // Appends to the path rather than replacing its extension: "a.bin" becomes "a.bin.partial".
    partial += ".partial";
    return partial;
}

/// The partial files inside a folder: missing when one has no file beside it, stale when each has one.
ItemState partialFilesInside(const fs::path& folder) {
    // A walk error stops the loop, and the state gathered so far is returned.
    ItemState state = ItemState::current;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        const fs::path& path = walk->path();
        if (path.extension() != ".partial") continue;
        fs::path file = path;
        // Strips ".partial": "w/a.bin.partial" names "w/a.bin". The first orphaned partial file
        // returns missing, even after stale ones were seen.
        file.replace_extension();
        if (!itemExists(file)) return ItemState::missing;
        state = ItemState::stale;
    }
    return state;
}

ItemState stateOf(const fs::path& path, const std::string& name) {
    if (!itemExists(path)) return ItemState::missing;
    std::error_code error;
    const bool isFolder = fs::is_directory(path, error);
    // A compiled bundle counts only as a folder holding "coremldata.bin"; a plain file named
    // "X.mlmodelc" counts as missing.
    if (name.ends_with(".mlmodelc") && !(isFolder && fs::exists(path / "coremldata.bin", error)))
        return ItemState::missing;
    const ItemState inside = isFolder ? partialFilesInside(path) : ItemState::current;
    if (inside == ItemState::missing) return ItemState::missing;
    // A partial file inside a folder, or one beside the item itself, makes a present item stale.
    if (inside == ItemState::stale || itemExists(partialBeside(path))) return ItemState::stale;
    return ItemState::current;
}

/// ["a", "b"]
std::string listed(const ModelPresence& presence) {
    // Lists only the stale names: stale {"a", "b"} gives ["a", "b"].
    std::string text = "[";
    for (std::size_t i = 0; i < presence.stale.size(); ++i)
        text += (i > 0 ? ", \"" : "\"") + presence.stale[i] + "\"";
    return text + "]";
}

}  // namespace

ModelPresence ModelPresence::of(const fs::path& folder, const std::set<std::string>& names) {
    ModelPresence presence;
    for (const auto& name : names) {
        // `names` is a std::set, so both result vectors come out sorted.
        switch (stateOf(folder / name, name)) {
            case ItemState::missing:
                presence.missing.push_back(name);
                break;
            case ItemState::stale:
                presence.stale.push_back(name);
                break;
            case ItemState::current:
                break;
        }
    }
    return presence;  // a std::set iterates in ascending order
}

void ModelPresence::refresh(const fs::path& folder, const std::function<void()>& download) const {
    // With nothing stale, nothing is logged and the download does not run.
    if (stale.empty()) return;
    const auto& log = ModelHub::detail::logger();
    // Offline, the stale files are kept and only logged.
    if (ModelHub::offlineMode()) {
        log.info("Offline mode: using the files at " + folder.string() + " as they are; not refreshed: " +
                 listed(*this));
        return;
    }
    log.info("Refreshing files left with an unfinished transfer at " + folder.string() + ": " + listed(*this));
    try {
        download();
    } catch (...) {
        const auto error = std::current_exception();
        // A cancellation propagates to the caller; every other failure becomes a warning, and the
        // folder is used as it is.
        if (RetryPolicy::isCancellation(error)) throw;
        log.warning("Refresh failed; using the files at " + folder.string() + " as they are. " + describe(error));
    }
}

std::set<std::string> ModelPresence::withRootMetadata(const fs::path& folder, std::set<std::string> names) {
    std::error_code error;
    // Only direct children of the folder are looked at. A read error ends the loop, returning
    // whatever names were gathered so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // is_regular_file follows symbolic links, so a link to a ".json" file is added too.
        if (name.ends_with(".json") && entry->is_regular_file(error)) names.insert(name);
    }
    return names;
}

bool ModelPresence::completeAfterRefresh(const fs::path& folder, const std::set<std::string>& names,
                                         const std::function<void()>& download, Completeness completeness) {
    const auto presence = of(folder, names);
    // In existence mode, fs::exists follows links and errors count as absent. `presence` is still
    // computed, so refresh sees the same stale names in both modes.
    if (completeness == Completeness::existence) {
        std::error_code error;
        for (const auto& name : names)
            if (!fs::exists(folder / name, error)) return false;
    } else if (!presence.complete()) {
        return false;
    }
    // Runs only for a complete set; a cancellation thrown by refresh leaves this function.
    presence.refresh(folder, download);
    return true;
}

}  // namespace tessaphone
