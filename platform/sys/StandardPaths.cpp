/*
 * Resolves the user's standard folders. Each XDG folder uses its variable when that holds an
 * absolute path, and otherwise appends a fixed relative path to the home folder. The home folder
 * comes from HOME or, failing that, from the passwd entry of the real user ID. Only the passwd
 * lookup throws, so an XDG folder can throw when it falls back to home; the temporary folder never
 * consults home.
 */
#include "platform/sys/StandardPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/sys/Environment.hpp"

namespace platform::sys {

namespace {

/// The variable's value when it names an absolute path, else nothing.
std::optional<std::filesystem::path> absolutePathFromEnvironment(std::string_view name) {
    auto value = environmentValue(name);
    // An empty or relative value counts as unset, and front() is read only after the empty check.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path homeFromPasswd() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    // getpwuid_r reports ERANGE when the buffer is too small. The buffer doubles from sysconf's
    // hint (or 4096) until it reaches 1 MiB, and a further ERANGE is then thrown below.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), "getpwuid_r");
    // A zero return with a null result means the user has no entry.
    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "no home folder: HOME is unset and the user has no passwd entry");
    }
    return std::filesystem::path(result->pw_dir);
}

std::filesystem::path xdgDirectory(std::string_view variable, const char* relativeToHome) {
    if (auto path = absolutePathFromEnvironment(variable)) return *path;
    return homeDirectory() / relativeToHome;
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (auto path = absolutePathFromEnvironment("HOME")) return *path;
    return homeFromPasswd();
}

std::filesystem::path applicationSupportDirectory() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cachesDirectory() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path configDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path temporaryDirectory() {
    if (auto path = absolutePathFromEnvironment("TMPDIR")) return *path;
    return "/tmp";
}

}  // namespace platform::sys
