#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

/// The desktop's sound settings, where the user picks, unmutes and checks
/// the microphone (what the microphone row of the permission panel opens).
namespace vesk::MicrophoneSettings {

/// What the row says when no sound settings application is installed.
inline constexpr const char* checkSentence =
    "No sound settings app was found. Check that a microphone is connected, not muted, and chosen as the "
    "input "
    "in your desktop's sound settings.";

/// One way of opening the sound settings: a program and its arguments.
struct Opener {
    QString program;
    QStringList arguments;
};

/// The candidates, in order of preference: the volume control (at its input
/// devices), then the settings of GNOME and of KDE Plasma.
std::vector<Opener> candidates();

/// Starts the first candidate whose program is found on the PATH, detached
/// and without a shell. Returns false when none is installed (then the
/// caller shows `checkSentence`).
bool open();

}  // namespace vesk::MicrophoneSettings
