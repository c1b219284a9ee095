/*
 * Wraps the updater for the settings view. It reads whether a check can run once, at construction,
 * and forwards the button's request to the updater.
 */
#include "app/Views/Settings/CheckForUpdatesViewModel.hpp"

#include "app/Views/Updater.hpp"

namespace vesk {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater& updater, QObject* parent)
    : QObject(parent), updater_(updater) {
    setCanCheckForUpdates(updater_.canCheckForUpdates());
}

void CheckForUpdatesViewModel::checkForUpdates() {
    updater_.checkForUpdates();
}

void CheckForUpdatesViewModel::setCanCheckForUpdates(bool canCheck) {
    // Signals only a real change. The flag starts false, so an updater that cannot check emits
    // nothing here.
    if (canCheck == canCheckForUpdates_) return;
    canCheckForUpdates_ = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

}  // namespace vesk
