// Fuzz target: the text functions of the wordshaper C interface. The first byte picks a language
// code, the rest is the text. Every text function must answer valid UTF-8 with a string and
// anything else with NULL; a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text/Unicode.hpp"
#include "textnorm/include/wordshaper.h"

namespace {
void check(char* result, bool valid) {
    if ((result != nullptr) != valid) __builtin_trap();
    if (result != nullptr && !platform::text::isValidUtf8(result)) __builtin_trap();
    vesk_free_string(result);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const codes[] = {"en", "de", "es", "fr", "hi", "ja", "zh", "EN", ""};
    const char* lang = codes[data[0] % (sizeof codes / sizeof codes[0])];
    const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    const bool valid = platform::text::isValidUtf8(text);
    const char* t = text.c_str();
    check(vesk_normalize(t), valid);
    check(vesk_normalize_with_options(t, data[0] & 1, data[0] & 2), valid);
    check(vesk_normalize_sentence(t), valid);
    check(vesk_normalize_sentence_lang(t, lang), valid);
    check(vesk_normalize_sentence_with_options(t, data[0] & 1, data[0] % 5, data[0] & 2), valid);
    check(vesk_tn_normalize(t), valid);
    check(vesk_tn_normalize_lang(t, lang), valid);
    check(vesk_tn_normalize_sentence(t), valid);
    check(vesk_tn_normalize_sentence_lang(t, lang), valid);
    check(vesk_tn_normalize_sentence_with_max_span(t, data[0] % 5), valid);
    check(vesk_tn_normalize_sentence_with_max_span_lang(t, lang, data[0] % 5), valid);
    return 0;
}
