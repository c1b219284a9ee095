// Fuzz target: every English written-to-spoken tagger and the whitelist and telephone taggers of
// the seven languages on arbitrary bytes (long digit runs, long labels, malformed UTF-8). A tagger
// may answer or not; a crash, a sanitizer report or a hang is a finding. An answer for a text
// that is not valid UTF-8 must never be longer than a plain reading could make it.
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
