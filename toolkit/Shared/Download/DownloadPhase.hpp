#pragma once

#include <cstdint>
#include <string>

namespace tessaphone {

/// What a model load is doing: listing the repository, downloading files, or compiling/loading a
/// model (an empty model name marks the end of that phase).
struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}, 0}; }
    static DownloadPhase downloading(int64_t completedFiles, int64_t totalFiles, int64_t totalBytes = 0) {
        return {Kind::downloading, completedFiles, totalFiles, {}, totalBytes};
    }
    static DownloadPhase compiling(std::string modelName) {
        return {Kind::compiling, 0, 0, std::move(modelName), 0};
    }

    Kind kind = Kind::listing;
    /// downloading: files finished and files in all.
    int64_t completedFiles = 0;
    int64_t totalFiles = 0;
    /// compiling: the model's name.
    std::string modelName;
    /// downloading: the listed size of all the files being fetched, in bytes, when a repository
    /// download knows it (0: not known).
    int64_t totalBytes = 0;

    bool operator==(const DownloadPhase&) const = default;
};

}  // namespace tessaphone
