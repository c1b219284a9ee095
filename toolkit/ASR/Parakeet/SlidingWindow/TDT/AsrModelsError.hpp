#pragma once

#include <filesystem>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of transducer model loading (also thrown by the language-specific model sets and the
/// keyword spotter's CTC models).
///
/// | Kind                   | Message                                                                 |
/// |------------------------|-------------------------------------------------------------------------|
/// | modelNotFound          | "ASR model '" + name + "' not found at: " + path                          |
/// | downloadFailed         | "Failed to download ASR models: " + message                               |
/// | loadingFailed          | "Failed to load ASR models: " + message                                   |
/// | modelCompilationFailed | "Failed to compile ASR models: " + message + ". Try deleting the models   |
/// |                        |  and re-downloading."                                                     |
class AsrModelsError : public Error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string message);
    static AsrModelsError loadingFailed(std::string message);
    static AsrModelsError modelCompilationFailed(std::string message);

    Kind kind() const noexcept { return kind_; }
    /// The file name of modelNotFound, else the message given.
    const std::string& detail() const noexcept { return detail_; }
    /// The location of modelNotFound; empty for the others.
    const std::filesystem::path& location() const noexcept { return location_; }
    const std::string& errorDescription() const noexcept { return message(); }

private:
    AsrModelsError(Kind kind, std::string detail, std::filesystem::path location, std::string message)
        : Error(std::move(message)),
          kind_(kind),
          detail_(std::move(detail)),
          location_(std::move(location)) {}

    Kind kind_;
    std::string detail_;
    std::filesystem::path location_;
};

}  // namespace tessaphone
