#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// A path that came from outside (a hub listing, a caller's subfolder) and would leave the folder it is
/// meant for: absolute, with a ".." component, empty, or reaching outside through a symbolic link.
/// Such a path is refused before anything is written; the error is not retryable and does not count
/// as a damaged cache.
///
/// Message: "Refusing path outside " + folder + ": " + path; for an empty subfolder argument (the
/// repository root is no subfolder), "Refusing subfolder download into " + folder + ": the subfolder
/// must not be empty".
class UnsafePathError : public Error {
public:
    UnsafePathError(std::string folder, std::string path)
        : Error("Refusing path outside " + folder + ": " + path),
          folder_(std::move(folder)),
          path_(std::move(path)) {}

    static UnsafePathError emptySubfolder(std::string folder) {
        std::string message =
            "Refusing subfolder download into " + folder + ": the subfolder must not be empty";
        return UnsafePathError(std::move(message), std::move(folder), std::string());
    }

    const std::string& folder() const noexcept { return folder_; }
    const std::string& path() const noexcept { return path_; }

private:
    UnsafePathError(std::string message, std::string folder, std::string path)
        : Error(std::move(message)), folder_(std::move(folder)), path_(std::move(path)) {}

    std::string folder_;
    std::string path_;
};

}  // namespace tessaphone
