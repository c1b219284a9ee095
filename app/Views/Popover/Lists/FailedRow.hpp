#pragma once

#include <QWidget>
#include <functional>

#include "app/Services/RecordingStore.hpp"

class QLabel;

namespace vesk {

class TextAction;

/// One failed recording: its length, the application it was meant for, when
/// it was made and why it failed, with Retry (or "Retrying…" while its retry
/// runs), "Show in folder" and Delete.
class FailedRow : public QWidget {
    Q_OBJECT

public:
    FailedRow(FailedRecording recording, int inset, bool retrying, bool canRetry,
              std::function<void()> onRetry, std::function<void()> onReveal, std::function<void()> onDelete,
              QWidget* parent = nullptr);

    /// Shows the recording's current state (same id).
    void update(FailedRecording recording, bool retrying, bool canRetry);

    const FailedRecording& recording() const { return recording_; }
    QString titleText() const;
    QString appText() const;
    QString dateText() const;
    QString reasonText() const;
    bool isRetrying() const { return retrying_; }
    TextAction* retryButton() const { return retry_; }
    TextAction* revealButton() const { return reveal_; }
    TextAction* deleteButton() const { return delete_; }

private:
    void display();

    FailedRecording recording_;
    bool retrying_;
    bool canRetry_;
    QLabel* title_;
    QLabel* app_;
    QLabel* date_;
    QLabel* reason_;
    QWidget* retryingLabel_;
    TextAction* retry_;
    TextAction* reveal_;
    TextAction* delete_;
};

}  // namespace vesk
