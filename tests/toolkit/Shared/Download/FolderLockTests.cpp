/*
 * Tests FolderLock, which keeps work on one folder exclusive both among threads of this process
 * and against other processes, through a lock file placed beside the folder. The first test checks
 * that differently spelled paths to one folder share a key, and that nested locks taken from
 * several threads never let two threads inside at once. The fixture records log output so a test
 * can wait for the message a blocked locker writes. ForeignHolder takes flock on the lock file
 * through its own descriptor, standing in for another process, to check blocking, release, removal
 * of the file once nobody holds it, and recovery when the file is deleted mid-wait.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"

namespace tessaphone {
namespace {

TEST(FolderLockTest, SpellingsOfOneFolderShareOneRecursiveLock) {
    testing::TemporaryDirectory directory;
    std::filesystem::create_directories(directory / "models/repo");
    const std::vector<std::filesystem::path> spellings = {
        directory / "models/repo", directory / "models/./repo/", directory / "models/other/../repo"};
    // key folds away a `.` segment, a trailing slash and `other/..`, so all three spellings must
    // give the same key.
    EXPECT_EQ(FolderLock::key(spellings[0]), FolderLock::key(spellings[1]));
    EXPECT_EQ(FolderLock::key(spellings[0]), FolderLock::key(spellings[2]));
    // The parent folder gets a key of its own, so a folder and its parent are not treated as one.
    EXPECT_NE(FolderLock::key(directory / "models"), FolderLock::key(spellings[0]));

    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    // Thread t takes spellings[t % 3] outside and spellings[(t + 1) % 3] inside; thread 2, for
    // example, takes spelling 2 and then spelling 0, so every spelling is used both as the outer
    // and the inner lock.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                FolderLock lock(spellings[static_cast<std::size_t>(t) % spellings.size()]);
                FolderLock again(
                    spellings[static_cast<std::size_t>(t + 1) % spellings.size()]);  // re-entrant
                // fetch_add returns the count from before this thread entered, so any nonzero
                // value means another thread was inside at the same moment.
                if (inside.fetch_add(1) != 0) overlapped = true;
                // Yielding while inside gives other threads the chance to enter, so a lock that
                // failed to exclude them would show up as an overlap.
                std::this_thread::yield();
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
}

/// A lock on a folder's lock file through a descriptor of its own, as another process would hold it.
class ForeignHolder {
public:
    // O_CREAT lets the holder lock the file even before FolderLock has created it; if open fails,
    // fd_ is -1 and tryLock reports false.
    explicit ForeignHolder(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {}
    ~ForeignHolder() { release(); }
    // LOCK_NB makes a held lock fail at once instead of blocking, which lets a test probe whether
    // anyone holds the file.
    bool tryLock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    // Closing the descriptor drops its flock; setting fd_ to -1 stops the destructor from closing
    // it a second time.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class FolderLockFileTest : public ::testing::Test {
protected:
    /// Blocks until a message holding `fragment` was logged (a guard ends a hang after a minute).
    void waitForLog(const std::string& fragment) {
        // The one-minute deadline turns a message that never arrives into a test failure instead
        // of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sink_.logged(fragment)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "not logged: " << fragment;
    }
    std::size_t countLogged(const std::string& fragment) const { return sink_.count(fragment); }

    testing::TemporaryDirectory directory_;
    testing::RecordingLogSink sink_;
    // Declared after sink_, so it is built after the sink it registers and destroyed before it.
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(FolderLockFileTest, TheLockFileLiesBesideTheFolderAndExcludesOtherHolders) {
    const auto folder = directory_ / "models/repo";
    const auto file = FolderLock::lockFile(directory_ / "models/./repo/");
    // The lock file sits in the parent folder and is named after the folder with a leading dot and
    // a ".lock" suffix, so models/repo locks through <key of models>/.repo.lock.
    EXPECT_EQ(file, std::filesystem::path(FolderLock::key(directory_ / "models")) / ".repo.lock");

    // Only the parent is created; the locked folder itself never exists in this test.
    std::filesystem::create_directories(directory_ / "models");
    ForeignHolder other(file);
    ASSERT_TRUE(other.tryLock());
    std::promise<void> acquired;
    std::thread taker([&] {
        FolderLock lock(folder);
        acquired.set_value();
    });
    auto done = acquired.get_future();
    // The log line proves the taker has reached the wait; the timed-out future that follows proves
    // it has not got past it.
    waitForLog("Waiting for another process to finish with " + FolderLock::key(folder));
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    other.release();
    taker.join();
    // The waiting message is logged once per wait, however long the wait lasts.
    EXPECT_EQ(countLogged("Waiting for another process"), 1u);

    // While this process holds it, another holder is kept out; afterwards it gets in.
    {
        FolderLock lock(folder);
        // The same thread takes the lock again without blocking, and the probe from a separate
        // descriptor is still refused.
        FolderLock again(folder);
        ForeignHolder probe(file);
        EXPECT_FALSE(probe.tryLock());
    }
    // The lock file is removed when the last holder in this process leaves.
    EXPECT_FALSE(std::filesystem::exists(file)) << "no lock file is left once nobody holds the lock";
    ForeignHolder after(file);
    EXPECT_TRUE(after.tryLock());
}

TEST_F(FolderLockFileTest, ALockFileRemovedWhileWaitedOnIsReplacedNotTrusted) {
    const auto folder = directory_ / "repo";
    const auto file = FolderLock::lockFile(folder);
    auto other = std::make_unique<ForeignHolder>(file);
    ASSERT_TRUE(other->tryLock());
    std::promise<void> acquired;
    std::promise<void> leave;
    std::thread taker([&] {
        FolderLock lock(folder);
        acquired.set_value();
        leave.get_future().wait();
    });
    waitForLog("Waiting for another process");
    // The file is cleared away (say, with every cache) while the taker waits on it.
    std::filesystem::remove(file);
    other.reset();
    acquired.get_future().wait();
    // The taker holds the lock of the file that exists now, so a newcomer is kept out.
    ForeignHolder newcomer(file);
    EXPECT_FALSE(newcomer.tryLock());
    leave.set_value();
    taker.join();
    // Once the taker has left, the newcomer's descriptor gets the lock.
    EXPECT_TRUE(newcomer.tryLock());
}

}  // namespace
}  // namespace tessaphone
