/*
 * Opens folders with the desktop's default handler and reveals single files through the
 * freedesktop FileManager1 interface on D-Bus. When the bus is not connected, or the call comes
 * back as an error, it opens the file's folder instead.
 */
#include "app/Views/Popover/Lists/FileReveal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace vesk::FileReveal {

namespace {

QUrl fileURL(const std::filesystem::path& path) {
    // Both functions pass paths as file URLs built by QUrl::fromLocalFile, which is the form
    // ShowItems and openUrl take.
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

}  // namespace

void openFolder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(fileURL(folder));
}

void revealFile(const std::filesystem::path& file, const QDBusConnection& bus) {
    const auto folder = file.parent_path();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of encoded file URIs and a startup id, sent here as an empty string.
    call << QStringList{QString::fromUtf8(fileURL(file).toEncoded())} << QString();
    // The call is asynchronous. The heap watcher waits for the reply, falls back to the folder on
    // error, and deletes itself after finishing.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        if (watcher->isError()) openFolder(folder);
        watcher->deleteLater();
    });
}

}  // namespace vesk::FileReveal
