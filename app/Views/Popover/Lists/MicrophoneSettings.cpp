/*
 * Tries a fixed, ordered list of sound-settings programs and starts the first one found on the
 * PATH as a detached process.
 */
#include "app/Views/Popover/Lists/MicrophoneSettings.hpp"

#include <QProcess>
#include <QStandardPaths>

namespace vesk::MicrophoneSettings {

std::vector<Opener> candidates() {
    return {
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}},
    };
}

bool open() {
    for (const auto& opener : candidates()) {
        const QString path = QStandardPaths::findExecutable(opener.program);
        if (path.isEmpty()) continue;
        // A program that is found but fails to start does not end the search; the loop goes on to
        // the next candidate.
        if (QProcess::startDetached(path, opener.arguments)) return true;
    }
    return false;
}

}  // namespace vesk::MicrophoneSettings
