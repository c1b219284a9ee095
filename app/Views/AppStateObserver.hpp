#pragma once

#include <QObject>

namespace vesk {

class AppState;

/// Turns the application state's change notification into a Qt signal the
/// views connect to. `AppState` calls its hook before a member changes; the
/// signal is queued on the GUI thread, so a view that redraws on it reads the
/// state after the change. Several changes in one pass of the event loop give
/// one signal.
class AppStateObserver : public QObject {
    Q_OBJECT

public:
    /// Takes over the state's `willChange` hook; the state must outlive this.
    explicit AppStateObserver(AppState& state, QObject* parent = nullptr);
    ~AppStateObserver() override;

    AppState& state() const { return state_; }

signals:
    /// The state has changed; read it again.
    void changed();

private:
    void emitChanged();

    AppState& state_;
    bool pending_ = false;
};

}  // namespace vesk
