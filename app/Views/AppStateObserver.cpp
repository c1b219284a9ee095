/*
 * Wraps each watched hook so that it still calls the previous hook and then queues at most one
 * emitChanged. The pending_ flag absorbs further calls until the queued call clears it. The
 * destructor restores every hook.
 */
#include "app/Views/AppStateObserver.hpp"

#include "app/Models/AppState.hpp"

namespace vesk {

AppStateObserver::AppStateObserver(AppState& state, QObject* parent) : QObject(parent), state_(state) {
    watch(state_.willChange);
}

AppStateObserver::~AppStateObserver() {
    // Last in, first out, in case one hook was watched twice.
    for (auto it = watched_.rbegin(); it != watched_.rend(); ++it)
        *it->hook = std::move(it->previous);
}

void AppStateObserver::watch(std::function<void()>& hook) {
    for (const auto& watched : watched_)
        if (watched.hook == &hook) return;
    watched_.push_back({&hook, hook});
    auto previous = hook;
    hook = [this, previous = std::move(previous)] {
        if (previous) previous();
        // exchange returns the old value, so only the first call since the last signal queues one.
        if (pending_.exchange(true)) return;
        QMetaObject::invokeMethod(this, &AppStateObserver::emitChanged, Qt::QueuedConnection);
    };
}

void AppStateObserver::emitChanged() {
    // Cleared before emitting, so a change made by a connected slot queues a fresh signal.
    pending_ = false;
    emit changed();
}

}  // namespace vesk
