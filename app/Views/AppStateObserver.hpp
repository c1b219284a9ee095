#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <vector>

namespace vesk {

class AppState;

/// Turns the change notifications of the application's observable objects
/// (the application state, and whatever else a view shows: the recordings
/// store, the word replacements, ...) into one Qt signal the views connect
/// to. The objects call their hook before a member changes; the signal is
/// queued on the GUI thread, so a view that redraws on it reads the state
/// after the change. Several changes in one pass of the event loop give one
/// signal.
class AppStateObserver : public QObject {
    Q_OBJECT

public:
    /// Watches the state's `willChange` hook; the state must outlive this.
    explicit AppStateObserver(AppState& state, QObject* parent = nullptr);
    /// Gives every hook back as it was.
    ~AppStateObserver() override;

    AppState& state() const { return state_; }

    /// Also watches another object's change hook (a `std::function<void()>`
    /// member called before the object changes). Whatever the hook did before
    /// still runs, first. The object must outlive this observer. Watching a
    /// hook this observer already watches changes nothing, so every view may
    /// watch what it shows.
    void watch(std::function<void()>& hook);

signals:
    /// Something watched has changed; read it again.
    void changed();

private:
    void emitChanged();

    struct Watched {
        std::function<void()>* hook;
        std::function<void()> previous;
    };

    AppState& state_;
    std::vector<Watched> watched_;
    /// A signal is queued; hooks may be called from the thread that loads the
    /// speech model, so this is atomic.
    std::atomic<bool> pending_ = false;
};

}  // namespace vesk
