#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::sys {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t permissionBits(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

/// Sets the umask for the test's duration so permission expectations are fixed.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

/// Expects `call` to throw a std::system_error with `code` whose message names `path`.
template <class Call>
void expectSystemError(Call call, std::errc code, const fs::path& path) {
    try {
        call();
        ADD_FAILURE() << "no error thrown";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(code)) << error.what();
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
}

TEST(AtomicFileTest, WritesANewFileWithTheRequestedPermissions) {
    TemporaryDirectory folder;
    ScopedUmask umask(022);
    std::string binary("bytes\0with\0nul\n", 15);

    writeFileAtomically(folder / "default.bin", binary);
    writeFileAtomically(folder / "private.json", "{}", 0600);
    writeFileAtomically(folder / "masked", "x", 0666);
    writeFileAtomically(folder / "empty", "");

    EXPECT_EQ(readFile(folder / "default.bin"), binary);
    EXPECT_EQ(readFile(folder / "empty"), "");
    EXPECT_EQ(permissionBits(folder / "default.bin"), 0644u);
    EXPECT_EQ(permissionBits(folder / "private.json"), 0600u);
    EXPECT_EQ(permissionBits(folder / "masked"), 0644u);  // the umask applies
    EXPECT_EQ(entriesOf(folder.path()),
              (std::set<std::string>{"default.bin", "private.json", "masked", "empty"}));
}

TEST(AtomicFileTest, ReplacesAnExistingFileWholeAndTakesTheNewMode) {
    TemporaryDirectory folder;
    ScopedUmask umask(022);
    const auto path = folder / "history.json";
    writeFileAtomically(path, std::string(100'000, 'o'), 0644);

    std::string large(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 % 251);
    writeFileAtomically(path, large, 0600);
    EXPECT_EQ(readFile(path), large);
    EXPECT_EQ(permissionBits(path), 0600u);

    writeFileAtomically(path, "short");
    EXPECT_EQ(readFile(path), "short");
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"history.json"});
}

TEST(AtomicFileTest, FailuresLeaveTheDestinationAndNoTemporaryFileBehind) {
    TemporaryDirectory folder;
    fs::create_directory(folder / "a-folder");
    writeFileAtomically(folder / "a-folder" / "inside", "kept");
    writeFileAtomically(folder / "plain-file", "kept");
    const auto before = entriesOf(folder.path());

    // The folder does not exist.
    expectSystemError([&] { writeFileAtomically(folder / "missing" / "file", "x"); },
                      std::errc::no_such_file_or_directory, folder / "missing" / "file");
    // The "folder" is a file.
    expectSystemError([&] { writeFileAtomically(folder / "plain-file" / "file", "x"); },
                      std::errc::not_a_directory, folder / "plain-file" / "file");
    // The destination is a folder: the temporary file is written, then the rename fails.
    expectSystemError([&] { writeFileAtomically(folder / "a-folder", "x"); }, std::errc::is_a_directory,
                      folder / "a-folder");

    EXPECT_EQ(entriesOf(folder.path()), before);
    EXPECT_EQ(readFile(folder / "plain-file"), "kept");
    EXPECT_EQ(readFile(folder / "a-folder" / "inside"), "kept");
}

/// Limits the size of files this process may write, so writes fail part-way
/// (EFBIG instead of the default SIGXFSZ).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

TEST(AtomicFileTest, AWriteThatFailsPartWayKeepsTheOldContent) {
    TemporaryDirectory folder;
    const auto path = folder / "settings.json";
    writeFileAtomically(path, "old content");
    {
        ScopedFileSizeLimit limit(4096);
        expectSystemError([&] { writeFileAtomically(path, std::string(64 * 1024, 'n')); },
                          std::errc::file_too_large, path);
    }
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"settings.json"});
}

TEST(AtomicFileTest, AFolderWithoutWritePermissionIsRefused) {
    TemporaryDirectory folder;
    const auto path = folder / "file";
    writeFileAtomically(path, "old");
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        expectSystemError([&] { writeFileAtomically(path, "new"); }, std::errc::permission_denied, path);
    } else {
        // Permission bits do not restrict root: try the write as an unprivileged user in a child process.
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(::chown(folder.path().c_str(), nobody, nobody), 0);
        EXPECT_EXIT(
            {
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) std::_Exit(3);
                try {
                    writeFileAtomically(path, "new");
                } catch (const std::system_error& error) {
                    std::_Exit(error.code() == std::errc::permission_denied ? 0 : 2);
                }
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    fs::permissions(folder.path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"file"});
}

TEST(AtomicFileTest, ReadFileReadsToEndOfFileAndNamesThePathOnFailure) {
    TemporaryDirectory folder;
    expectSystemError([&] { readFile(folder / "absent"); }, std::errc::no_such_file_or_directory,
                      folder / "absent");
    expectSystemError([&] { readFile(folder.path()); }, std::errc::is_a_directory, folder.path());

    // /proc files report size 0 but have content.
    EXPECT_NE(readFile("/proc/self/status").find("VmRSS"), std::string::npos);
}

}  // namespace
}  // namespace platform::sys
