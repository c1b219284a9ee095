/*
 * Keeps the list of failed recordings in memory and mirrors it to failed.json after each change.
 * The constructor creates the folder, loads the list, then adopts stray recording files. Each
 * mutating method first calls changing(), then edits failed_, then save(), so observers hear of a
 * change before it happens. File and JSON errors are swallowed or turned into dropped entries,
 * never raised to the caller.
 */
#include "app/Services/RecordingStore.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/Services/Console.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"

namespace vesk {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// The offset in seconds between the Unix epoch and the 2001 reference date used by the JSON dates.
constexpr double kReferenceDateUnix = 978307200.0;
constexpr const char* kFailedFile = "failed.json";

// Prefers the file's birth time and falls back to its modification time when the file system does
// not report one. AT_SYMLINK_NOFOLLOW stats a link itself rather than its target. Returns nullopt
// when statx fails.
std::optional<Clock::time_point> creationDate(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    const auto& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

}  // namespace

// A time point at Unix second 978307260 gives 60.0.
double secondsSinceReferenceDate(Clock::time_point date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDateUnix;
}

Clock::time_point dateFromReferenceSeconds(double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds + kReferenceDateUnix)));
}

void to_json(nlohmann::json& json, const FailedRecording& recording) {
    json = nlohmann::json{{"id", recording.id},
                          {"fileName", recording.fileName},
                          {"date", secondsSinceReferenceDate(recording.date)},
                          {"duration", recording.duration},
                          {"appName", recording.appName},
                          {"reason", recording.reason}};
}

// Checks the id and the numeric fields before assigning anything, so the most likely bad entries
// throw before touching `recording`. The nlohmann exceptions thrown here are caught per entry in
// load().
void from_json(const nlohmann::json& json, FailedRecording& recording) {
    const auto id = json.at("id").get<std::string>();
    if (!platform::sys::isUuidString(id))
        throw nlohmann::json::other_error::create(501, "id is not a UUID", &json);
    const auto& date = json.at("date");
    const auto& duration = json.at("duration");
    if (!date.is_number() || !duration.is_number())
        throw nlohmann::json::type_error::create(302, "date and duration must be numbers", &json);
    recording.id = id;
    recording.fileName = json.at("fileName").get<std::string>();
    recording.date = dateFromReferenceSeconds(date.get<double>());
    recording.duration = duration.get<double>();
    recording.appName = json.at("appName").get<std::string>();
    recording.reason = json.at("reason").get<std::string>();
}

fs::path RecordingStore::defaultFolder() {
    return platform::sys::applicationSupportDirectory() / "Vesk" / "Recordings";
}

// An empty `now` function falls back to the system clock. Directory-creation errors are ignored.
// Leftover files may be deleted only when load() read the list cleanly, so a list it could not
// read never costs a recording.
RecordingStore::RecordingStore(fs::path folder, std::function<Clock::time_point()> now)
    : folderURL_(std::move(folder)), now_(now ? std::move(now) : [] { return Clock::now(); }) {
    std::error_code error;
    fs::create_directories(folderURL_, error);
    // Recordings are private: the folder is the user's alone.
    ::chmod(folderURL_.c_str(), 0700);
    const bool clean = load();
    recoverInterruptedRecordings(clean);
}

// The name must have at least one character before the extension: "a.caf" passes, while ".caf",
// "x/a.caf" and "a.wav" fail.
bool RecordingStore::isRecordingFileName(const std::string& name) {
    const std::string extension = recordingExtension;
    return name.size() > extension.size() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != ".." &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

void RecordingStore::changing() {
    if (willChange) willChange();
}

void RecordingStore::setRetryingIDs(std::set<std::string> ids) {
    changing();
    retryingIDs_ = std::move(ids);
}

// Chooses the first free suffix from 1 to 999, for example failed.json.unreadable-1, and leaves
// the file in place if all are taken. symlink_status makes a dangling link count as taken.
void RecordingStore::keepAside(const fs::path& file) {
    for (int n = 1; n < 1000; ++n) {
        fs::path aside = file;
        aside += ".unreadable-" + std::to_string(n);
        std::error_code error;
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        fs::rename(file, aside, error);
        console::logLine("[Vesk] Could not read " + file.string() + "; kept it as " + aside.string());
        return;
    }
}

// A missing file counts as a clean, empty list. Any other read error sets the file aside and
// returns false. Parsing runs without exceptions, so malformed JSON comes back as a discarded
// value. Entries whose recording file is no longer a regular file are dropped without marking the
// load unclean. An empty result leaves failed_ alone and does not call willChange.
bool RecordingStore::load() {
    const fs::path file = folderURL_ / kFailedFile;
    std::string text;
    try {
        text = platform::sys::readFile(file);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return true;
        keepAside(file);
        return false;
    }
    const auto json = nlohmann::json::parse(text, nullptr, false);
    bool clean = !json.is_discarded() && json.is_array();
    std::vector<FailedRecording> loaded;
    if (json.is_array()) {
        // Entries are read one by one: one broken entry does not lose the others.
        for (const auto& item : json) {
            try {
                auto recording = item.get<FailedRecording>();
                // A name that is not a bare recording file name could reach outside the folder.
                if (!isRecordingFileName(recording.fileName)) continue;
                std::error_code error;
                // symlink_status does not follow links, so an entry that names a symlink is
                // dropped.
                if (fs::is_regular_file(fs::symlink_status(folderURL_ / recording.fileName, error)))
                    loaded.push_back(std::move(recording));
            } catch (const nlohmann::json::exception&) {
                clean = false;
            }
        }
    }
    // Setting the file aside here, before any save can replace it, keeps the unreadable list on
    // disk.
    if (!clean) keepAside(file);
    if (!loaded.empty()) {
        changing();
        failed_ = std::move(loaded);
    }
    return clean;
}

// Serialising and writing errors are both ignored. The atomic write replaces the whole file with
// mode 0600, so a crash mid-write never leaves a half-written list.
void RecordingStore::save() {
    std::string text;
    try {
        text = nlohmann::json(failed_).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    try {
        platform::sys::writeFileAtomically(folderURL_ / kFailedFile, text, 0600);
    } catch (const std::exception&) {
    }
}

// Adopts each .caf file in the folder that no entry names. A regular file larger than 10000 bytes
// becomes an entry dated from its creation time, or now if that cannot be read. Everything else
// except directories, symlinks included, is deleted only when mayDelete is true. The merged list
// is then re-sorted newest first and saved, but only if something was adopted.
void RecordingStore::recoverInterruptedRecordings(bool mayDelete) {
    std::set<std::string> known;
    for (const auto& recording : failed_)
        known.insert(recording.fileName);

    std::vector<FailedRecording> recovered;
    std::error_code error;
    fs::directory_iterator it(folderURL_, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (path.extension() != recordingExtension || known.count(name)) continue;
        std::error_code statError;
        const auto status = fs::symlink_status(path, statError);
        const bool regular = !statError && fs::is_regular_file(status);
        const auto size = regular ? fs::file_size(path, statError) : 0;
        if (regular && !statError && size > 10000) {
            FailedRecording recording;
            recording.id = platform::sys::makeUuidString();
            recording.fileName = name;
            recording.date = creationDate(path).value_or(now_());
            // For example, a 64000-byte file is listed as 2.0 seconds long.
            recording.duration = double(size) / 32000.0;
            recording.appName = "Unknown";
            recording.reason = interruptedReason;
            recovered.push_back(std::move(recording));
        } else if (mayDelete && !fs::is_directory(status)) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    if (recovered.empty()) return;
    changing();
    const auto count = recovered.size();
    failed_.insert(failed_.end(), std::make_move_iterator(recovered.begin()),
                   std::make_move_iterator(recovered.end()));
    // stable_sort keeps entries with equal dates in their existing order.
    std::stable_sort(failed_.begin(), failed_.end(),
                     [](const FailedRecording& a, const FailedRecording& b) { return a.date > b.date; });
    save();
    console::logLine("[Vesk] Recovered " + std::to_string(count) + " interrupted recording(s)");
}

void RecordingStore::markFailed(const CapturedAudio& audio, const std::string& appName,
                                const std::string& reason) {
    // The duration assumes 16000 samples a second; for example, 32000 samples give 2.0 s.
    markFailed(audio.fileURL, double(audio.samples.size()) / 16000.0, appName, reason);
}

// Each call makes a fresh id, so marking the same file twice gives two entries. The new entry goes
// first, keeping the newest at the front.
void RecordingStore::markFailed(const fs::path& fileURL, double duration, const std::string& appName,
                                const std::string& reason) {
    FailedRecording recording;
    recording.id = platform::sys::makeUuidString();
    recording.fileName = fileURL.filename().string();
    recording.date = now_();
    recording.duration = duration;
    recording.appName = appName;
    recording.reason = reason;
    changing();
    failed_.insert(failed_.begin(), recording);
    save();
    console::logLine("[Vesk] Kept failed recording " + recording.fileName + " (" + reason + ")");
}

// Matches by id alone. An unknown id changes nothing, calls no willChange and does not save.
void RecordingStore::setReason(const std::string& reason, const FailedRecording& recording) {
    auto found = std::find_if(failed_.begin(), failed_.end(),
                              [&](const FailedRecording& entry) { return entry.id == recording.id; });
    if (found == failed_.end()) return;
    changing();
    found->reason = reason;
    save();
}

void RecordingStore::remove(const FailedRecording& recording) {
    // The name check keeps the deletion inside the folder even for an entry that did not come
    // through load().
    if (isRecordingFileName(recording.fileName)) discard(folderURL_ / recording.fileName);
    changing();
    std::erase_if(failed_, [&](const FailedRecording& entry) { return entry.id == recording.id; });
    save();
}

void RecordingStore::discard(const fs::path& fileURL) {
    std::error_code ignored;
    fs::remove(fileURL, ignored);
}

}  // namespace vesk
