#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vesk {

/// One dictation in the history.
struct TranscriptHistoryItem {
    /// Upper-case UUID text.
    std::string id;
    /// The dictated text, trimmed of whitespace and line breaks at both ends.
    std::string text;
    std::chrono::system_clock::time_point timestamp;
    /// The application that had the focus at the press, "Unknown" when none.
    std::string appName;
    /// Its desktop-file id; absent when unknown and for retried recordings.
    std::optional<std::string> bundleID;

    bool operator==(const TranscriptHistoryItem&) const = default;
};

/// JSON object with "id", "text", "timestamp" (seconds since 2001), "appName"
/// and, when known, "bundleID"; the first four are required, "bundleID" may be
/// absent or null.
void to_json(nlohmann::json& json, const TranscriptHistoryItem& item);
void from_json(const nlohmann::json& json, TranscriptHistoryItem& item);

}  // namespace vesk
