/*
 * Decides whether a model package can be compiled in place or needs a link-free copy. prepare
 * resolves the path and scans the tree for any symbolic link; only when one is found does it copy
 * the tree into a fresh uniquely named temporary folder through copyResolvingLinks. That function
 * recurses with the set of canonical folder paths above the current item, so a link back into that
 * chain is refused.
 */
#include "toolkit/Decision/Pellora/PelloraPackage.hpp"

#include <system_error>

#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"
#include "toolkit/Decision/Pellora/PelloraError.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

PelloraPackage PelloraPackage::prepare(const fs::path& url) {
    // canonical throws when the path does not exist, so a missing package fails here with a
    // filesystem error.
    const fs::path resolved = fs::canonical(url);
    std::error_code error;
    fs::recursive_directory_iterator items(resolved, error);
    // When the path cannot be enumerated at all, for example because it is a plain file, it is
    // returned unchanged with no copy made.
    if (error) return {resolved, std::nullopt};
    bool hasLink = false;
    // The scan stops at the first link, since a single link is enough to require a full copy.
    for (auto it = items; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) throw fs::filesystem_error("Cannot enumerate package", resolved, error);
        if (it->is_symlink()) {
            hasLink = true;
            break;
        }
    }
    if (error) throw fs::filesystem_error("Cannot enumerate package", resolved, error);
    if (!hasLink) return {resolved, std::nullopt};

    const fs::path temporaryRoot = platform::sys::temporaryDirectory() / platform::sys::makeUuidString();
    fs::path name = url.filename();
    // A path with a trailing separator has an empty filename; for "/a/Model.mlpackage/" the
    // parent's name "Model.mlpackage" is used. The name comes from the path as given, not from the
    // resolved one.
    if (name.empty()) name = url.parent_path().filename();
    const fs::path destination = temporaryRoot / name;
    fs::create_directories(temporaryRoot);
    try {
        // The package root's own ancestors: a link to any of them is a cycle too.
        std::set<std::string> ancestors;
        // Collects every folder above the package up to the root; for "/x/M.mlpackage" that is
        // "/x" and "/".
        for (fs::path folder = resolved.parent_path();; folder = folder.parent_path()) {
            ancestors.insert(folder.string());
            if (folder == folder.parent_path()) break;
        }
        copyResolvingLinks(resolved, destination, ancestors);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporaryRoot, ignored);
        throw;
    }
    return {destination, temporaryRoot};
}

void PelloraPackage::copyResolvingLinks(const fs::path& source, const fs::path& destination,
                                        const std::set<std::string>& ancestors) {
    // canonical follows links, so a link is copied as the content of its target, and a link to a
    // folder outside the package brings that whole folder.
    const fs::path resolved = fs::canonical(source);
    const auto status = fs::status(resolved);
    if (fs::is_directory(status)) {
        // Only a folder already on the current chain counts as a cycle; two links to the same
        // unrelated folder are both copied in full.
        if (ancestors.contains(resolved.string()))
            throw PelloraError::invalidModel("Package contains a symbolic-link cycle");
        auto children = ancestors;
        children.insert(resolved.string());
        // create_directory returns false when the folder already exists, which is treated as an
        // error instead of merging into it.
        if (!fs::create_directory(destination)) {
            throw fs::filesystem_error("Cannot create folder", destination,
                                       std::make_error_code(std::errc::file_exists));
        }
        for (const auto& child : fs::directory_iterator(resolved))
            copyResolvingLinks(child.path(), destination / child.path().filename(), children);
        return;
    }
    if (!fs::is_regular_file(status)) {
        throw PelloraError::invalidModel("Package contains an item that is neither a file nor a folder: " +
                                         source.string());
    }
    // copy_file with default options fails if the destination already exists.
    fs::copy_file(resolved, destination);
}

}  // namespace tessaphone
