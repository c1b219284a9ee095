#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/Services/CapturedAudio.hpp"

namespace vesk {

/// Seconds since 1 January 2001 00:00:00 UTC, the form dates take in the
/// application's JSON files.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);
std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds);

/// A kept recording awaiting a retry.
struct FailedRecording {
    /// Upper-case UUID text.
    std::string id;
    /// The recording file's name inside the recordings folder.
    std::string fileName;
    std::chrono::system_clock::time_point date;
    /// Length of the audio in seconds.
    double duration = 0;
    std::string appName;
    /// A sentence for the user saying why the recording is kept.
    std::string reason;

    bool operator==(const FailedRecording&) const = default;
};

/// JSON object with "id", "fileName", "date" (seconds since 2001), "duration",
/// "appName" and "reason"; all six are required.
void to_json(nlohmann::json& json, const FailedRecording& recording);
void from_json(const nlohmann::json& json, FailedRecording& recording);

/// The folder of the dictations' recording files and the list of recordings
/// whose transcription failed ("failed.json" in the same folder).
///
/// At creation the store reads the list and takes over the recording files a
/// previous run left behind untranscribed. File errors are never reported.
/// Runs on the main thread only.
///
/// Safety: an entry's `fileName` comes from a file on disk, so an entry whose
/// name is not a bare recording file name is dropped at load; nothing the store
/// deletes lies outside its folder. A "failed.json" that cannot be read is kept
/// aside before the next save replaces it, and then no leftover recording is
/// deleted at start, since it may be one that the unreadable list kept.
class RecordingStore {
public:
    static constexpr const char* recordingExtension = ".caf";
    static constexpr const char* interruptedReason = "Vesk quit before this recording was transcribed";

    /// The standard folder: Application Support + "Vesk/Recordings".
    static std::filesystem::path defaultFolder();

    explicit RecordingStore(std::filesystem::path folder = defaultFolder(),
                            std::function<std::chrono::system_clock::time_point()> now = {});

    const std::vector<FailedRecording>& failed() const { return failed_; }
    const std::set<std::string>& retryingIDs() const { return retryingIDs_; }
    void setRetryingIDs(std::set<std::string> ids);
    const std::filesystem::path& folderURL() const { return folderURL_; }

    /// Called before `failed` or `retryingIDs` changes.
    std::function<void()> willChange;

    /// Keeps the capture's recording file as a failed recording, first in the list.
    void markFailed(const CapturedAudio& audio, const std::string& appName, const std::string& reason);
    /// The same for a recording file of `duration` seconds.
    void markFailed(const std::filesystem::path& fileURL, double duration, const std::string& appName,
                    const std::string& reason);
    void setReason(const std::string& reason, const FailedRecording& recording);
    /// Deletes the entry's file and every entry with its id; saves in any case.
    void remove(const FailedRecording& recording);
    /// Deletes a file, ignoring errors.
    void discard(const std::filesystem::path& fileURL);

    /// Whether `name` is a bare recording file name (no separator, not "." or
    /// "..", ending in the recording extension).
    static bool isRecordingFileName(const std::string& name);

private:
    /// Returns whether the list was read cleanly (or was absent).
    bool load();
    void save();
    void recoverInterruptedRecordings(bool mayDelete);
    void keepAside(const std::filesystem::path& file);
    void changing();

    std::vector<FailedRecording> failed_;
    std::set<std::string> retryingIDs_;
    std::filesystem::path folderURL_;
    std::function<std::chrono::system_clock::time_point()> now_;
};

}  // namespace vesk
