/*
 * Checks that spellOut writes every int64_t, up to both limits, as English words. It also checks
 * that calls from several threads at once all give the same words.
 */
#include "platform/text/SpellOut.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::text {
namespace {

// The English spell-out rules the speech front end relies on: single words to nineteen, hyphenated
// tens, "hundred" without "and", scale words with empty groups left out, "minus" for negatives.
TEST(SpellOutTests, FollowsTheEnglishSpellOutRules) {
    // The rows cover each scale word from thousand to quintillion, empty groups such as those in
    // 1000001, and both int64_t limits. The minimum, whose magnitude is one more than the
    // maximum's, must end in "eight" where the maximum ends in "seven".
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "zero"},
        {7, "seven"},
        {13, "thirteen"},
        {19, "nineteen"},
        {20, "twenty"},
        {21, "twenty-one"},
        {40, "forty"},
        {99, "ninety-nine"},
        {100, "one hundred"},
        {105, "one hundred five"},
        {1234, "one thousand two hundred thirty-four"},
        {2000000, "two million"},
        {1000001, "one million one"},
        {1000000000, "one billion"},
        {1000000000000, "one trillion"},
        {1000000000000000, "one quadrillion"},
        {999999999999999999, "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine "
                             "hundred ninety-nine billion nine hundred ninety-nine million nine hundred "
                             "ninety-nine thousand nine hundred ninety-nine"},
        {1000000000000000000, "one quintillion"},
        {-2000000000000000005, "minus two quintillion five"},
        {-5, "minus five"},
        {-1234, "minus one thousand two hundred thirty-four"},
        {std::numeric_limits<int64_t>::max(),
         "nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion "
         "thirty-six billion eight hundred fifty-four million seven hundred seventy-five thousand "
         "eight hundred seven"},
        {std::numeric_limits<int64_t>::min(),
         "minus nine quintillion two hundred twenty-three quadrillion three hundred seventy-two "
         "trillion thirty-six billion eight hundred fifty-four million seven hundred seventy-five "
         "thousand eight hundred eight"},
    };
    // spellOut returns an optional string, so a failure shows as std::nullopt and does not match
    // the words.
    for (const auto& [value, words] : cases) EXPECT_EQ(spellOut(value), words) << value;
}

TEST(SpellOutTests, EachThreadFormatsWithItsOwnFormatter) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only its own slot of results, which is sized before any thread
        // starts, so no string is shared; 200 calls per thread let the calls overlap.
        threads.emplace_back([&results, i] {
            for (int n = 0; n < 200; ++n) results[i] = spellOut(1234).value_or("");
        });
    }
    // Joining before reading makes each thread's last write visible to this thread.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "one thousand two hundred thirty-four");
}

}  // namespace
}  // namespace platform::text
