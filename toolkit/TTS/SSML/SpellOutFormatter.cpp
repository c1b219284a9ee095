/*
 * Forwards an integer to the platform spell-out routine and returns its result as is.
 */
#include "toolkit/TTS/SSML/SpellOutFormatter.hpp"

#include "platform/text/SpellOut.hpp"

namespace tessaphone {

std::optional<std::string> spellOutFormatter(int64_t value) { return platform::text::spellOut(value); }

}  // namespace tessaphone
