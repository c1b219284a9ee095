/*
 * Spells integers as English words with ICU's rule-based spell-out formatter for "en_US_POSIX",
 * keeping one formatter per thread that is created on first use. spellOut hands magnitudes below
 * 10^18 straight to ICU. Larger ones are split into a quintillion count and a remainder, spelled
 * separately and joined with spaces.
 */
#include "platform/text/SpellOut.hpp"

#include <memory>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

namespace platform::text {

namespace {

// Null when ICU cannot build the spell-out rules; icuWords then returns nothing on every call from
// that thread.
std::unique_ptr<icu::RuleBasedNumberFormat> makeFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT,
                                                                  icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return nullptr;
    return formatter;
}

std::optional<std::string> icuWords(int64_t value) {
    thread_local const std::unique_ptr<icu::RuleBasedNumberFormat> formatter = makeFormatter();
    if (!formatter) return std::nullopt;
    icu::UnicodeString words;
    formatter->format(value, words);
    // A bogus or empty result is treated as a failed format, because no status is checked here.
    if (words.isBogus() || words.isEmpty()) return std::nullopt;
    std::string result;
    words.toUTF8String(result);
    return result;
}

}  // namespace

std::optional<std::string> spellOut(int64_t value) {
    // ICU's English rules stop at 10^18 and print larger magnitudes as grouped digits
    // ("1,000,000,000,000,000,000"); the quintillions are spelled here, the rest by ICU.
    constexpr uint64_t kQuintillion = 1'000'000'000'000'000'000ULL;
    // Negating in unsigned arithmetic avoids signed overflow: INT64_MIN gives 9223372036854775808.
    // For -2000000000000000005 the quotient is 2 and the rest is 5, giving "minus two quintillion
    // five"; both parts fit in int64_t.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (magnitude < kQuintillion) return icuWords(value);
    const auto quintillions = icuWords(static_cast<int64_t>(magnitude / kQuintillion));
    if (!quintillions) return std::nullopt;
    std::string result = (value < 0 ? "minus " : "") + *quintillions + " quintillion";
    if (const uint64_t rest = magnitude % kQuintillion; rest != 0) {
        const auto restWords = icuWords(static_cast<int64_t>(rest));
        if (!restWords) return std::nullopt;
        result += " " + *restWords;
    }
    return result;
}

}  // namespace platform::text
