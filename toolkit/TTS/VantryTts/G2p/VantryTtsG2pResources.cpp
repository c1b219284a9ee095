/*
 * Finds the resource bundle folder by trying candidate folders in a fixed order, and caches the
 * answer for the rest of the process. The candidates come from the executable's path in
 * /proc/self/exe and from the file that dladdr reports as holding this code; the two can differ
 * when the toolkit is loaded as a shared library.
 */
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2pResources.hpp"

#include <dlfcn.h>

#include <system_error>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::VantryTtsG2pResources {

namespace {

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::filesystem::path codeFolder() {
    Dl_info info{};
    // Asks the dynamic loader which loaded file contains a function defined here. Failure, or a
    // missing file name, gives an empty path, which locate skips.
    if (dladdr(reinterpret_cast<const void*>(&executableFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const auto binary = std::filesystem::weakly_canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : binary.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> locate(const std::vector<std::filesystem::path>& candidateFolders) {
    for (const auto& folder : candidateFolders) {
        if (folder.empty()) continue;
        const auto candidate = folder / bundleName;
        std::error_code error;
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

const std::optional<std::filesystem::path>& bundle() {
    // The static local runs the lambda only once, even with concurrent callers, so the search and
    // any warning happen a single time. When the executable folder is unknown, the first and third
    // candidates are empty and skipped.
    static const std::optional<std::filesystem::path> located = [] {
        const auto exe = executableFolder();
        auto found = locate({exe.empty() ? exe : exe / ".." / "share" / "tessaphone", codeFolder(), exe});
        if (!found) {
            AppLogger("VantryTtsG2pResources").warning("unable to find bundle named Tessaphone_VantryTtsG2pResources");
        } else {
            std::error_code error;
            const auto canonical = std::filesystem::weakly_canonical(*found, error);
            // If canonicalising fails, the path is kept as found.
            if (!error) found = canonical;
        }
        return found;
    }();
    return located;
}

}  // namespace tessaphone::VantryTtsG2pResources
