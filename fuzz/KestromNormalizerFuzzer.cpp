// Fuzz target: the Kestrom text normaliser (scalar pass, word rewriter) and the prompt shaping on
// arbitrary bytes. Both must answer valid UTF-8 for any input and never throw; a crash, an
// exception, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"

using tessaphone::KestromTextNormalizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string normalized = KestromTextNormalizer::normalize(text);
    if (!platform::text::isValidUtf8(normalized)) __builtin_trap();
    const auto prompt = KestromTextNormalizer::prepareTextPrompt(normalized);
    if (!platform::text::isValidUtf8(prompt.text)) __builtin_trap();
    if (prompt.framesAfterEos != 1 && prompt.framesAfterEos != 3) __builtin_trap();
    return 0;
}
