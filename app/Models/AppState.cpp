/*
 * Holds the state the views observe: the shortcut list, the transcript history and its word total,
 * and the capture of a new shortcut. Every change calls changing() before the data moves, then
 * persists JSON to the defaults store. The constructor fills missing dependencies with inline
 * defaults and registers the service's callbacks through a weak self pointer, which the destructor
 * nulls. It then removes old keys and loads the device selection, shortcuts and history, in that
 * order.
 */
#include "app/Models/AppState.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/text/CharacterSet.hpp"

namespace vesk {

namespace {

std::string trimmed(const std::string& value) {
    return platform::text::trimmingCharacters(value, platform::text::CharacterSet::whitespacesAndNewlines());
}

// Compares only the key combination and ignores id, so two entries with equal keys count as
// duplicates.
bool sameCombination(const Shortcut& a, const Shortcut& b) {
    return a.keyCode == b.keyCode && a.modifiers == b.modifiers && a.deviceFlags == b.deviceFlags &&
           a.isModifierOnly == b.isModifierOnly;
}

}  // namespace

// defaults_, hotkeys_ and now_ are taken from the parameter, so they do not depend on deps_ being
// initialised yet.
AppState::AppState(Dependencies dependencies)
    : defaults_(dependencies.defaults ? *dependencies.defaults : platform::desktop::UserDefaults::standard()),
      hotkeys_(dependencies.hotkeys ? *dependencies.hotkeys : GlobalHotkeyManager::shared()),
      now_(dependencies.now ? dependencies.now : [] { return std::chrono::system_clock::now(); }),
      deps_(std::move(dependencies)),
      self_(std::make_shared<AppState*>(this)) {
    // Host times are treated as nanoseconds: from 1,000,000,000 to 3,500,000,000 gives 2.5
    // seconds.
    if (!deps_.hostSeconds)
        deps_.hostSeconds = [](uint64_t from, uint64_t to) { return double(to - from) / 1e9; };
    // Without queues, blocks run inline on the caller's thread.
    if (!deps_.mainQueue) deps_.mainQueue = [](std::function<void()> block) { block(); };
    if (!deps_.background) deps_.background = [](std::function<void()> block) { block(); };
    if (deps_.service) {
        // A recording at its length limit ends as if the shortcut had been released.
        std::weak_ptr<AppState*> weak = self_;
        deps_.service->onRecordingLimit = [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->forceStopRecording();
        };
        // Views that observe the state also redraw when the model's loading state changes.
        // A press's message that the model is not loaded yet goes once the model is (the check runs
        // after the change, queued behind it).
        deps_.service->willChange = [weak, main = deps_.mainQueue] {
            if (auto self = weak.lock(); self && *self) (*self)->changing();
            main([weak] {
                if (auto self = weak.lock(); self && *self) (*self)->clearMessageOfReadyModel();
            });
        };
    }
    migrateLegacySettings();
    makeInputDeviceSelection();
    loadShortcuts();
    loadHistory();
}

AppState::~AppState() {
    startCue_.cancel();
    *self_ = nullptr;
}

void AppState::changing() {
    if (willChange) willChange();
}

void AppState::migrateLegacySettings() {
    for (const char* key : {"autoPaste", "enableVocabularyCorrections", "selectedLanguage", "geminiApiKey",
                            "enablePostProcessing"})
        defaults_.remove(key);
}

// Splits on the space character only and counts the non-empty pieces: "a  b " gives 2, while
// "a\nb" gives 1. The loop reaches the last piece because start may equal size; end + 1 then
// passes size and ends it.
int64_t AppState::wordCount(const std::string& text) {
    int64_t count = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) ++count;
        start = end + 1;
    }
    return count;
}

int64_t AppState::totalWordsTranscribed() const {
    return defaults_.integerValue(totalWordsKey).value_or(0);
}

void AppState::addToHistory(const std::string& text, const std::string& appName,
                            const std::optional<std::string>& bundleID) {
    const auto clean = trimmed(text);
    if (clean.empty()) return;
    // The running total is raised before the item is stored. Deleting a history item later does
    // not lower it.
    defaults_.setInteger(totalWordsKey, totalWordsTranscribed() + wordCount(clean));
    changing();
    transcriptHistory_.insert(
        transcriptHistory_.begin(),
        TranscriptHistoryItem{platform::sys::makeUuidString(), clean, now_(), appName, bundleID});
    // The newest item is first, so anything past maxHistoryItems is the oldest and is dropped.
    if (transcriptHistory_.size() > maxHistoryItems) transcriptHistory_.resize(maxHistoryItems);
    saveHistory();
}

void AppState::deleteHistoryItem(const TranscriptHistoryItem& item) {
    changing();
    std::erase_if(transcriptHistory_,
                  [&](const TranscriptHistoryItem& entry) { return entry.id == item.id; });
    saveHistory();
}

void AppState::copyTextToClipboard(const std::string& text) {
    if (text.empty() || !deps_.paste) return;
    deps_.paste->copyTextToClipboard(text);
}

void AppState::saveHistory() {
    try {
        // A serialisation error is swallowed: the in-memory history stays, and the stored copy
        // keeps its old value.
        defaults_.setData(historyKey, nlohmann::json(transcriptHistory_).dump());
    } catch (const nlohmann::json::exception&) {
    }
}

void AppState::loadHistory() {
    const auto data = defaults_.dataValue(historyKey);
    if (!data) return;
    // With exceptions off, bad JSON gives a discarded value whose is_array() is false.
    const auto json = nlohmann::json::parse(*data, nullptr, false);
    std::vector<TranscriptHistoryItem> loaded;
    bool clean = json.is_array();
    if (clean) {
        // Entries are read one by one, so one broken entry loses only itself.
        for (const auto& entry : json) {
            try {
                loaded.push_back(entry.get<TranscriptHistoryItem>());
            } catch (const nlohmann::json::exception&) {
                clean = false;
            }
        }
    }
    // Any failure, whether a non-array or a single bad entry, sends the key to keepAside while the
    // good entries are still used.
    if (!clean) defaults_.keepAside(historyKey);
    if (loaded.empty()) return;
    changing();
    transcriptHistory_ = std::move(loaded);
    int64_t words = 0;
    for (const auto& entry : transcriptHistory_)
        words += wordCount(entry.text);
    // The total is only raised, never lowered, to at least the words in the history that was kept.
    if (totalWordsTranscribed() < words) defaults_.setInteger(totalWordsKey, words);
}

void AppState::loadShortcuts() {
    if (const auto data = defaults_.dataValue(shortcutsKey)) {
        try {
            auto stored = nlohmann::json::parse(*data).get<std::vector<Shortcut>>();
            // A stored empty list falls through to the default shortcuts below, so the list never
            // loads empty.
            if (!stored.empty()) {
                changing();
                shortcuts_ = std::move(stored);
                return;
            }
        } catch (const nlohmann::json::exception&) {
            defaults_.keepAside(shortcutsKey);
        }
    }
    std::vector<Shortcut> list;
    // Missing legacy values take the given defaults; a negative modifiers or deviceFlags value
    // takes the same default. Device flags are kept only for a modifier-only shortcut.
    if (defaults_.contains("hotkeyModifierRaw") || defaults_.contains("isModifierOnlyHotkey")) {
        // The single shortcut of an earlier version. Values outside the
        // fields' ranges read as absent.
        const bool modifierOnly = defaults_.boolValue("isModifierOnlyHotkey").value_or(true);
        auto keyCode = defaults_.integerValue("hotkeyCode").value_or(0);
        if (keyCode < 0 || keyCode > 0xFFFF) keyCode = 0;
        auto modifiers = defaults_.integerValue("hotkeyModifierRaw").value_or(0x80000);
        if (modifiers < 0) modifiers = 0x80000;
        auto deviceFlags = defaults_.integerValue("hotkeyDeviceFlags").value_or(0x40);
        if (deviceFlags < 0) deviceFlags = 0x40;
        list.push_back(Shortcut::make(uint16_t(keyCode), uint64_t(modifiers),
                                      modifierOnly ? uint64_t(deviceFlags) : 0, modifierOnly));
    } else {
        list.push_back(Shortcut::rightOption());
    }
    changing();
    shortcuts_ = std::move(list);
    // The new list is saved at once, so the next launch reads it from shortcutsKey.
    saveShortcuts();
}

void AppState::saveShortcuts() {
    try {
        defaults_.setData(shortcutsKey, nlohmann::json(shortcuts_).dump());
    } catch (const nlohmann::json::exception&) {
    }
    // The listener is reconfigured even when writing the JSON failed.
    hotkeys_.configure(shortcuts_);
}

void AppState::removeShortcut(const Shortcut& shortcut) {
    // Refused below two entries, so at least one shortcut always remains.
    if (shortcuts_.size() < 2) return;
    changing();
    std::erase_if(shortcuts_, [&](const Shortcut& entry) { return entry.id == shortcut.id; });
    saveShortcuts();
}

void AppState::startHotkeyCapture(const CaptureTarget& target) {
    changing();
    captureTarget_ = target;
    std::weak_ptr<AppState*> weak = self_;
    // Both capture callbacks go through the weak pointer and are installed before capture begins.
    hotkeys_.onShortcutCaptured = [weak](const Shortcut& shortcut) {
        if (auto self = weak.lock(); self && *self) (*self)->applyCapturedShortcut(shortcut);
    };
    hotkeys_.onCaptureCancelled = [weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->changing();
            (*self)->captureTarget_.reset();
        }
    };
    hotkeys_.beginCapture();
}

void AppState::cancelHotkeyCapture() {
    hotkeys_.endCapture();
    changing();
    captureTarget_.reset();
}

void AppState::applyCapturedShortcut(const Shortcut& shortcut) {
    if (captureTarget_) {
        if (captureTarget_->kind == CaptureTarget::Kind::add) {
            const bool present =
                std::any_of(shortcuts_.begin(), shortcuts_.end(),
                            [&](const Shortcut& entry) { return sameCombination(entry, shortcut); });
            // A combination already in the list is ignored.
            if (!present) {
                changing();
                shortcuts_.push_back(shortcut);
                saveShortcuts();
            }
        } else {
            const auto& id = captureTarget_->id;
            auto target = std::find_if(shortcuts_.begin(), shortcuts_.end(),
                                       [&](const Shortcut& entry) { return entry.id == id; });
            if (target != shortcuts_.end()) {
                const bool elsewhere =
                    std::any_of(shortcuts_.begin(), shortcuts_.end(), [&](const Shortcut& entry) {
                        return entry.id != id && sameCombination(entry, shortcut);
                    });
                changing();
                // Example: id1 holds X and id2 holds Y. Capturing Y for id1 erases id1 rather than
                // leaving two Y entries. Otherwise the captured keys replace the entry and keep
                // its id.
                if (elsewhere) {
                    shortcuts_.erase(target);
                } else {
                    Shortcut replacement = shortcut;
                    replacement.id = id;
                    *target = replacement;
                }
                saveShortcuts();
            }
        }
    }
    // The capture target is cleared in every case, including when no target or entry matched.
    changing();
    captureTarget_.reset();
}

}  // namespace vesk
