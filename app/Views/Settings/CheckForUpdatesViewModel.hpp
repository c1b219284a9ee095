#pragma once

#include <QObject>

namespace vesk {

class Updater;

/// Whether a user-initiated update check can run now, following the updater
/// for as long as this lives, and the action that starts one.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT

public:
    explicit CheckForUpdatesViewModel(Updater& updater, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    /// Starts the updater's user-initiated check.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheckForUpdates(bool canCheck);

    Updater& updater_;
    bool canCheckForUpdates_ = false;
};

}  // namespace vesk
