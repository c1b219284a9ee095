#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

class QVBoxLayout;

namespace vesk {

class AppStateObserver;
class FailedRow;
class PopoverViewStateObject;
class TextAction;

/// The Failed tab of the popover: the recordings kept after a failed
/// transcription, each with Retry, "Show in folder" and Delete, and a bottom
/// bar that opens the recordings folder and retries them all. Follows the
/// recordings store and whether the speech model is loaded.
class FailedRecordingsList : public QWidget {
    Q_OBJECT

public:
    FailedRecordingsList(AppStateObserver& observer, PopoverViewStateObject& viewState,
                         QWidget* parent = nullptr);

    /// The rows in list order.
    std::vector<FailedRow*> rows() const;
    TextAction* openFolderButton() const { return openFolder_; }
    TextAction* retryAllButton() const { return retryAll_; }

    /// What "Show in folder" does with the recording's file; the file
    /// manager on the session bus unless replaced.
    void setRevealer(std::function<void(const std::filesystem::path&)> revealer) {
        revealer_ = std::move(revealer);
    }

private:
    void refresh();
    void retryAll();

    AppStateObserver& observer_;
    QVBoxLayout* rows_;
    TextAction* openFolder_;
    TextAction* retryAll_;
    std::function<void(const std::filesystem::path&)> revealer_;
    /// The rows by recording id, kept across refreshes.
    std::map<std::string, FailedRow*> rowsByID_;
};

}  // namespace vesk
