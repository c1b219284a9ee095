#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/Shortcut.hpp"
#include "app/Models/TranscriptHistoryItem.hpp"
#include "platform/desktop/UserDefaults.hpp"

namespace vesk {

class GlobalHotkeyManager;

/// The application's one observable state. Every member runs on the main
/// thread. This holds the user's lasting data: the history with its word
/// count, the shortcut list and the capture of a new shortcut.
class AppState {
public:
    /// What a running shortcut capture is for.
    struct CaptureTarget {
        enum class Kind { replace, add };
        Kind kind = Kind::add;
        /// The shortcut to replace (kind `replace`).
        std::string id;
        static CaptureTarget replace(std::string id) { return {Kind::replace, std::move(id)}; }
        static CaptureTarget add() { return {Kind::add, {}}; }
        bool operator==(const CaptureTarget&) const = default;
    };

    struct Dependencies {
        platform::desktop::UserDefaults* defaults = nullptr;
        /// The shortcut listener; the shared one when not given.
        GlobalHotkeyManager* hotkeys = nullptr;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    static constexpr const char* historyKey = "transcriptHistory";
    static constexpr const char* shortcutsKey = "shortcuts";
    static constexpr const char* totalWordsKey = "totalWordsTranscribed";
    static constexpr size_t maxHistoryItems = 200;

    explicit AppState(Dependencies dependencies);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// Called before an observed member changes.
    std::function<void()> willChange;

    // History.
    const std::vector<TranscriptHistoryItem>& transcriptHistory() const { return transcriptHistory_; }
    int64_t totalWordsTranscribed() const;
    void addToHistory(const std::string& text, const std::string& appName,
                      const std::optional<std::string>& bundleID);
    void deleteHistoryItem(const TranscriptHistoryItem& item);
    /// The number of words: pieces between space characters (U+0020 only).
    static int64_t wordCount(const std::string& text);

    // Shortcuts.
    const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
    void removeShortcut(const Shortcut& shortcut);
    const std::optional<CaptureTarget>& captureTarget() const { return captureTarget_; }
    bool isCapturingHotkey() const { return captureTarget_.has_value(); }
    void startHotkeyCapture(const CaptureTarget& target);
    void cancelHotkeyCapture();

private:
    void changing();
    void migrateLegacySettings();
    void loadHistory();
    void saveHistory();
    void loadShortcuts();
    void saveShortcuts();
    void applyCapturedShortcut(const Shortcut& shortcut);

    platform::desktop::UserDefaults& defaults_;
    GlobalHotkeyManager& hotkeys_;
    std::function<std::chrono::system_clock::time_point()> now_;
    std::vector<TranscriptHistoryItem> transcriptHistory_;
    std::vector<Shortcut> shortcuts_;
    std::optional<CaptureTarget> captureTarget_;
    /// Lets callbacks that outlive the state find out it is gone.
    std::shared_ptr<AppState*> self_;
};

}  // namespace vesk
