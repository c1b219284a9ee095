#pragma once

#include <filesystem>

/// The standard folders of the user, the stand-ins for the folders Foundation's
/// FileManager hands out on macOS. They follow the XDG base-directory rules:
///
///   applicationSupportDirectory()  $XDG_DATA_HOME   or ~/.local/share  (macOS "Application Support")
///   cachesDirectory()              $XDG_CACHE_HOME  or ~/.cache
///   configDirectory()              $XDG_CONFIG_HOME or ~/.config
///   temporaryDirectory()           $TMPDIR          or /tmp
///   homeDirectory()                $HOME            or the home folder of the user's passwd entry
///
/// A variable that is unset, empty or relative is ignored and the default is used
/// (the XDG rules say a relative value is invalid; the same rule is applied to HOME
/// and TMPDIR). The folders are returned as they are named, without checking that
/// they exist and without creating them.
namespace platform::sys {

/// Throws `std::system_error` when neither $HOME nor the passwd entry gives a folder.
std::filesystem::path homeDirectory();

std::filesystem::path applicationSupportDirectory();
std::filesystem::path cachesDirectory();
std::filesystem::path configDirectory();

/// Never throws.
std::filesystem::path temporaryDirectory();

}  // namespace platform::sys
