#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {
namespace {

TEST(StringUtilsTest, EditDistanceCountsCharacters) {
    struct Case {
        const char* a;
        const char* b;
        int64_t distance;
    };
    const Case cases[] = {
        {"kitten", "sitting", 3},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"\u00E9", "e\u0301", 0},  // one scalar vs. a letter and a combining accent
        {"caf\u00E9", "cafe\u0301s", 1},
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1},  // an emoji with a skin tone is one character
        {"\U0001F1EB\U0001F1F7x", "x", 1},          // a flag is one character
        {"a\r\nb", "a\nb", 1},                      // CR LF is one character
        {"flaw", "lawn", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.a), std::string_view(c.b)), c.distance)
            << c.a << " / " << c.b;
    }
}

TEST(StringUtilsTest, EditDistanceOverSequences) {
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat", "sat"},
                                               std::vector<std::string>{"a", "cat", "sat", "down"}),
              2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{4, 5}), 2);
}

}  // namespace
}  // namespace tessaphone
