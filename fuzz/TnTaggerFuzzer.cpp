// Fuzz target: every English written-to-spoken tagger, the whitelist and telephone taggers of
// the seven languages and the number, money, measure, date, time and address taggers of the other
// six on arbitrary bytes (long digit runs, long labels, malformed UTF-8). A tagger may answer or
// not; a crash, a sanitizer report or a hang is a finding. An answer for a text that is not valid
// UTF-8 must never be longer than a plain reading could make it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/tn/Chains.hpp"

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);

constexpr Parse TAGGERS[] = {
    wordshaper::tn::en::cardinal::parse,   wordshaper::tn::en::ordinal::parse,
    wordshaper::tn::en::decimal::parse,    wordshaper::tn::en::money::parse,
    wordshaper::tn::en::measure::parse,    wordshaper::tn::en::date::parse,
    wordshaper::tn::en::time::parse,       wordshaper::tn::en::telephone::parse,
    wordshaper::tn::en::electronic::parse, wordshaper::tn::en::whitelist::parse,
    wordshaper::tn::en::fraction::parse,   wordshaper::tn::en::math::parse,
    wordshaper::tn::en::range::parse,      wordshaper::tn::en::roman::parse,
    wordshaper::tn::en::word::parse,       wordshaper::tn::en::serial::parse,
    wordshaper::tn::en::address::parse,    wordshaper::tn::de::telephone::parse,
    wordshaper::tn::es::telephone::parse,  wordshaper::tn::fr::telephone::parse,
    wordshaper::tn::hi::telephone::parse,  wordshaper::tn::ja::telephone::parse,
    wordshaper::tn::zh::telephone::parse,  wordshaper::tn::de::whitelist::parse,
    wordshaper::tn::es::whitelist::parse,  wordshaper::tn::fr::whitelist::parse,
    wordshaper::tn::hi::whitelist::parse,  wordshaper::tn::ja::whitelist::parse,
    wordshaper::tn::zh::whitelist::parse,
    // The number, money and measure taggers of the other six languages.
    wordshaper::tn::de::cardinal::parse,   wordshaper::tn::de::ordinal::parse,
    wordshaper::tn::de::decimal::parse,    wordshaper::tn::de::money::parse,
    wordshaper::tn::de::measure::parse,    wordshaper::tn::es::cardinal::parse,
    wordshaper::tn::es::ordinal::parse,    wordshaper::tn::es::decimal::parse,
    wordshaper::tn::es::money::parse,      wordshaper::tn::es::measure::parse,
    wordshaper::tn::fr::cardinal::parse,   wordshaper::tn::fr::ordinal::parse,
    wordshaper::tn::fr::decimal::parse,    wordshaper::tn::fr::money::parse,
    wordshaper::tn::fr::measure::parse,    wordshaper::tn::hi::cardinal::parse,
    wordshaper::tn::hi::ordinal::parse,    wordshaper::tn::hi::decimal::parse,
    wordshaper::tn::hi::money::parse,      wordshaper::tn::hi::measure::parse,
    wordshaper::tn::ja::cardinal::parse,   wordshaper::tn::ja::ordinal::parse,
    wordshaper::tn::ja::decimal::parse,    wordshaper::tn::ja::money::parse,
    wordshaper::tn::ja::measure::parse,    wordshaper::tn::zh::cardinal::parse,
    wordshaper::tn::zh::ordinal::parse,    wordshaper::tn::zh::decimal::parse,
    wordshaper::tn::zh::money::parse,      wordshaper::tn::zh::measure::parse,
    // The date, time and electronic taggers of the other six languages.
    wordshaper::tn::de::date::parse,       wordshaper::tn::de::time::parse,
    wordshaper::tn::de::electronic::parse, wordshaper::tn::es::date::parse,
    wordshaper::tn::es::time::parse,       wordshaper::tn::es::electronic::parse,
    wordshaper::tn::fr::date::parse,       wordshaper::tn::fr::time::parse,
    wordshaper::tn::fr::electronic::parse, wordshaper::tn::hi::date::parse,
    wordshaper::tn::hi::time::parse,       wordshaper::tn::hi::electronic::parse,
    wordshaper::tn::ja::date::parse,       wordshaper::tn::ja::time::parse,
    wordshaper::tn::ja::electronic::parse, wordshaper::tn::zh::date::parse,
    wordshaper::tn::zh::time::parse,       wordshaper::tn::zh::electronic::parse,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (Parse parse : TAGGERS) {
        const auto result = parse(text);
        // No reading is more than a few dozen bytes per input byte ("seven " per digit at most,
        // plus fixed words).
        if (result && result->size() > 64 * size + 256) __builtin_trap();
    }
    return 0;
}
