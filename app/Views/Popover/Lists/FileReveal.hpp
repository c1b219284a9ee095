#pragma once

#include <QDBusConnection>
#include <filesystem>

/// Showing files and folders in the desktop's file manager.
namespace vesk::FileReveal {

/// Opens the folder with the desktop's default handler for folders.
void openFolder(const std::filesystem::path& folder);

/// Asks the file manager to show its folder with the file selected (the
/// freedesktop FileManager1 "ShowItems" call on `bus`); when no file manager
/// answers, opens the folder instead. Returns at once; the outcome is not
/// reported.
void revealFile(const std::filesystem::path& file,
                const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace vesk::FileReveal
