#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tessaphone {

/// A model package made safe to compile: one without symbolic links is used in place (under its
/// resolved path); one with links is copied into a new folder under $TMPDIR with every link replaced
/// by a copy of what it resolves to, and the copy (keeping the package's name) is used instead.
///
/// Refused with PelloraError invalidModel: a link back into one of its own enclosing folders
/// ("Package contains a symbolic-link cycle"; the package root's own ancestors count, so a link to
/// "/" is a cycle before anything is copied), and an item that resolves to neither a regular file nor
/// a folder, such as a device ("Package contains an item that is neither a file nor a folder: <path>").
/// File-system errors pass through. A failed preparation leaves no temporary folder behind.
struct PelloraPackage {
    /// The package folder to compile.
    std::filesystem::path url;
    /// The folder holding the copy, when one was made; its owner removes it when done.
    std::optional<std::filesystem::path> temporaryDirectory;

    static PelloraPackage prepare(const std::filesystem::path& url);

private:
    static void copyResolvingLinks(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   const std::set<std::string>& ancestors);
};

}  // namespace tessaphone
