/*
 * Tests random UUID generation and the UUID text check. makeUuidString and Uuid::random must
 * produce the version-4 layout in upper-case hexadecimal with no repeats over ten thousand values,
 * including when two threads generate at once. isUuidString accepts either letter case but only
 * the exact 8-4-4-4-12 dashed layout.
 */
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/Uuid.hpp"

namespace platform::sys {
namespace {

TEST(UuidTest, MakesUpperCaseVersion4Uuids) {
    for (int i = 0; i < 200; ++i) {
        auto uuid = makeUuidString();
        SCOPED_TRACE(uuid);
        ASSERT_TRUE(isUuidString(uuid));
        // Index 14 is the first digit of the third group, the version digit; index 19 starts the
        // fourth group, whose top bits make it one of 8, 9, A or B.
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
        for (char c : uuid)
            EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
}

TEST(UuidTest, TenThousandUuidsAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 10'000; ++i)
        seen.insert(makeUuidString());
    EXPECT_EQ(seen.size(), 10'000u);
}

TEST(UuidTest, RandomValuesAreVersion4AndDistinctAcrossThreads) {
    // Each thread fills only its own vector, and the set of all 10,000 values then shows that the
    // two threads never produced the same value.
    std::vector<Uuid> first(5'000), second(5'000);
    std::thread other([&] {
        for (auto& uuid : second)
            uuid = Uuid::random();
    });
    for (auto& uuid : first)
        uuid = Uuid::random();
    other.join();

    std::set<Uuid> seen(first.begin(), first.end());
    seen.insert(second.begin(), second.end());
    EXPECT_EQ(seen.size(), 10'000u);
    for (const Uuid& uuid : {first.front(), second.back()}) {
        const std::string text = uuid.uuidString();
        ASSERT_TRUE(isUuidString(text)) << text;
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    }
}

TEST(UuidTest, RecognisesTheLayout) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Lower-case and all-zero text are accepted because only the layout is checked, not the letter
    // case or the version digit.
    const Case cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},    // short
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false},  // long
        {"E621E1F8C36C-495A-93FC-0C247A3E6E5F-", false},   // dash misplaced
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},   // not hexadecimal
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5}", false},  // braces
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUuidString(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace platform::sys
