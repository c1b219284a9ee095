#include "app/Views/AppStateObserver.hpp"

#include "app/Models/AppState.hpp"

namespace vesk {

AppStateObserver::AppStateObserver(AppState& state, QObject* parent) : QObject(parent), state_(state) {
    state_.willChange = [this] {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(this, &AppStateObserver::emitChanged, Qt::QueuedConnection);
    };
}

AppStateObserver::~AppStateObserver() {
    state_.willChange = nullptr;
}

void AppStateObserver::emitChanged() {
    pending_ = false;
    emit changed();
}

}  // namespace vesk
