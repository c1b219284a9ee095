/*
 * Tests how per-user standard folders are resolved from the environment. Each XDG variable, and
 * TMPDIR, is used only when set to an absolute path. Otherwise the folder falls back to a fixed
 * subfolder of the home folder, or to /tmp. Home comes from HOME when that is absolute, and
 * otherwise from the passwd entry of the current user id. ScopedEnvironmentValue sets or unsets
 * one variable for its own lifetime, so each case runs with exactly the values it names.
 */
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "platform/sys/StandardPaths.hpp"

namespace platform::sys {
namespace {

constexpr const char* home = "/home/tester";

// One case: the resolver under test, the variable it reads, the value to give that variable
// (nullopt means unset) and the path expected back.
struct PathCase {
    const char* name;
    std::function<std::filesystem::path()> folder;
    const char* variable;
    std::optional<std::string> value;
    std::filesystem::path expected;
};

TEST(StandardPathsTest, VariablesAreUsedOnlyWhenSetToAnAbsolutePath) {
    const std::vector<PathCase> cases = {
        {"data set", applicationSupportDirectory, "XDG_DATA_HOME", "/srv/data", "/srv/data"},
        {"data unset", applicationSupportDirectory, "XDG_DATA_HOME", std::nullopt,
         "/home/tester/.local/share"},
        {"data empty", applicationSupportDirectory, "XDG_DATA_HOME", "", "/home/tester/.local/share"},
        {"data relative", applicationSupportDirectory, "XDG_DATA_HOME", "rel/data",
         "/home/tester/.local/share"},
        {"cache set", cachesDirectory, "XDG_CACHE_HOME", "/var/cache/me", "/var/cache/me"},
        {"cache unset", cachesDirectory, "XDG_CACHE_HOME", std::nullopt, "/home/tester/.cache"},
        {"cache empty", cachesDirectory, "XDG_CACHE_HOME", "", "/home/tester/.cache"},
        {"cache relative", cachesDirectory, "XDG_CACHE_HOME", ".cache", "/home/tester/.cache"},
        {"config set", configDirectory, "XDG_CONFIG_HOME", "/etc/me", "/etc/me"},
        {"config unset", configDirectory, "XDG_CONFIG_HOME", std::nullopt, "/home/tester/.config"},
        {"config empty", configDirectory, "XDG_CONFIG_HOME", "", "/home/tester/.config"},
        {"config relative", configDirectory, "XDG_CONFIG_HOME", "config", "/home/tester/.config"},
        {"tmp set", temporaryDirectory, "TMPDIR", "/scratch", "/scratch"},
        {"tmp unset", temporaryDirectory, "TMPDIR", std::nullopt, "/tmp"},
        {"tmp empty", temporaryDirectory, "TMPDIR", "", "/tmp"},
        {"tmp relative", temporaryDirectory, "TMPDIR", "tmp", "/tmp"},
    };
    // HOME is pinned for the whole loop so the fallback paths are predictable, e.g. an empty
    // XDG_CACHE_HOME gives /home/tester/.cache.
    ScopedEnvironmentValue fixedHome("HOME", home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case's setting ends before the next case sets its own.
        ScopedEnvironmentValue value(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected);
    }
}

TEST(StandardPathsTest, HomeComesFromHomeElseFromThePasswdEntry) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr) << "this user has no passwd entry";
    const std::filesystem::path passwdHome = entry->pw_dir;

    {
        ScopedEnvironmentValue value("HOME", home);
        EXPECT_EQ(homeDirectory(), home);
    }
    // Unset, empty and relative HOME values must all be ignored in favour of the passwd home.
    for (std::optional<std::string> ignored : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>("relative/home")}) {
        SCOPED_TRACE(ignored.value_or("(unset)"));
        ScopedEnvironmentValue value("HOME", ignored);
        // With XDG_DATA_HOME unset, applicationSupportDirectory must fall back to the passwd home
        // too, giving passwdHome/.local/share.
        ScopedEnvironmentValue data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(homeDirectory(), passwdHome);
        EXPECT_EQ(applicationSupportDirectory(), passwdHome / ".local/share");
    }
}

}  // namespace
}  // namespace platform::sys
