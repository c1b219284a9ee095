#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/desktop/SingleInstance.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::desktop {
namespace {

TEST(SingleInstanceTest, ASecondCopyAsksTheFirstToShowItselfAndStepsAside) {
    tessaphone::testing::TemporaryDirectory dir;
    std::mutex mutex;
    std::condition_variable changed;
    int shows = 0;
    {
        SingleInstance first(
            "vesk",
            [&] {
                std::lock_guard lock(mutex);
                ++shows;
                changed.notify_all();
            },
            dir.path());
        ASSERT_TRUE(first.isPrimary());
        {
            SingleInstance second(
                "vesk", [] { ADD_FAILURE() << "the second copy never listens"; }, dir.path());
            EXPECT_FALSE(second.isPrimary());
        }
        std::unique_lock lock(mutex);
        // Waits for the event, not for a time: the limit only keeps a broken build from hanging.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return shows == 1; }));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "vesk.lock"));
    }
    // The copy that ended left nothing behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vesk.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vesk.sock"));
    // Once the first copy has ended, the next one is the primary again.
    SingleInstance later(
        "vesk", [] {}, dir.path());
    EXPECT_TRUE(later.isPrimary());
}

}  // namespace
}  // namespace platform::desktop
