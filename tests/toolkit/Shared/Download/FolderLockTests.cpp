#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"

namespace tessaphone {
namespace {

TEST(FolderLockTest, SpellingsOfOneFolderShareOneRecursiveLock) {
    testing::TemporaryDirectory directory;
    std::filesystem::create_directories(directory / "models/repo");
    const std::vector<std::filesystem::path> spellings = {
        directory / "models/repo", directory / "models/./repo/", directory / "models/other/../repo"};
    EXPECT_EQ(FolderLock::key(spellings[0]), FolderLock::key(spellings[1]));
    EXPECT_EQ(FolderLock::key(spellings[0]), FolderLock::key(spellings[2]));
    EXPECT_NE(FolderLock::key(directory / "models"), FolderLock::key(spellings[0]));

    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                FolderLock lock(spellings[static_cast<std::size_t>(t) % spellings.size()]);
                FolderLock again(
                    spellings[static_cast<std::size_t>(t + 1) % spellings.size()]);  // re-entrant
                if (inside.fetch_add(1) != 0) overlapped = true;
                std::this_thread::yield();
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tessaphone
