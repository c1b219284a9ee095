#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/// The session's running applications, as far as the application needs them.
namespace platform::desktop {

/// An application with a window.
struct RunningApplication {
    /// The name from its desktop file, else its window class.
    std::string name;
    /// Its desktop-file id ("org.example.Editor" for
    /// "org.example.Editor.desktop"), when a desktop file was found.
    std::optional<std::string> bundleID;
    std::optional<pid_t> pid;
    bool operator==(const RunningApplication&) const = default;
};

/// The application of the active window on an X server (EWMH
/// _NET_ACTIVE_WINDOW, with the window's WM_CLASS and _NET_WM_PID); nothing
/// when the display cannot be opened or no window is active. `displayName`
/// empty: $DISPLAY.
std::optional<RunningApplication> frontmostApplication(const std::string& displayName = {});

/// The desktop file for a window class, searched in the applications folders
/// of $XDG_DATA_HOME and $XDG_DATA_DIRS, as-is and in lower case. A class that
/// is not a plain file name finds nothing.
std::optional<std::filesystem::path> desktopFileForClass(const std::string& windowClass);

/// The value of `key` in a desktop file's [Desktop Entry] group (the plain
/// key, not its localized forms).
std::optional<std::string> desktopFileValue(const std::filesystem::path& file, const std::string& key);

/// The "Name" of a desktop file's [Desktop Entry] group.
std::optional<std::string> desktopFileName(const std::filesystem::path& file);

/// The first desktop file, in the order of the applications folders and of
/// the file names within each, whose "Name" is `name`.
std::optional<std::filesystem::path> desktopFileWithName(const std::string& name);

/// A window's rectangle in the root window's coordinates (pixels).
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowFrame&) const = default;
};

/// The frame of the front-most normal window of a process on an X server:
/// mapped, not override-redirect, of no window type or the normal one (menus,
/// docks and panels do not count), with `pid` as its _NET_WM_PID. Windows are
/// taken in the window manager's stacking order, else in the root's. Nothing
/// when the display cannot be opened or the process has no such window.
std::optional<WindowFrame> frontNormalWindowFrame(pid_t pid, const std::string& displayName = {});

/// Whether a compositing manager runs on the X server's default screen (it
/// owns the _NET_WM_CM_S<screen> selection): only then do translucent windows
/// and window opacity show. False when the display cannot be opened.
bool hasCompositingManager(const std::string& displayName = {});

}  // namespace platform::desktop
