#pragma once

#include <map>
#include <optional>
#include <string>

/// The free-text metadata of a model bundle (the platform's metadata keys `.author`, `.description`,
/// `.versionString`, `.license` and `.creatorDefinedKey`).
namespace platform::ml {

struct MLModelMetadata {
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::optional<std::string> versionString;
    std::optional<std::string> license;
    /// The creator-defined (user-defined) string map, for example the converter's version entries.
    std::map<std::string, std::string> creatorDefined;

    bool operator==(const MLModelMetadata&) const = default;
};

}  // namespace platform::ml
