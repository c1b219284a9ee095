// The C interface (include/wordshaper.h): each function checks and converts its arguments, calls
// one library operation and hands the result to the caller as a malloc'd string.
//
// No failure crosses the interface: one shell catches anything an operation throws (in practice
// running out of memory), writes one log line and gives the function's "nothing" answer (NULL, 0
// or no effect). The rule operations change the list all-or-nothing, so a failed change leaves
// it as it was.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/SystemLogger.hpp"
#include "platform/text/Unicode.hpp"
#include "textnorm/CustomRules.hpp"
#include "textnorm/SpokenToWritten.hpp"
#include "textnorm/WrittenToSpoken.hpp"
#include "textnorm/fst/Languages.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

using namespace wordshaper;

// Made when the library loads, so that a failure from running out of memory can still be logged.
const platform::log::SystemLogger failureLog("com.tessaphone.wordshaper", "CInterface");

// Formats into a fixed 256-byte buffer. snprintf returns the length it would have written, so a
// 300-character message gives n = 300 and is cut to the 255 bytes actually stored, and a negative
// n gives an empty line. The catch-all keeps this noexcept, so a logger that throws cannot end the
// process.
void logFailure(const char* function, const char* what) noexcept {
    try {
        char message[256];
        const int n = std::snprintf(message, sizeof message, "%s failed: %s", function,
                                    what != nullptr ? what : "unknown error");
        failureLog.log(platform::log::LogType::error,
                       std::string_view(message, n > 0 ? std::min<std::size_t>(n, sizeof message - 1) : 0));
    } catch (...) {
    }
}

// Runs `body`; anything it throws is logged once and turned into `fallback`.
template <class R, class F>
R shell(const char* function, R fallback, F&& body) noexcept {
    // Any exception that escaped a noexcept function would call std::terminate, so both handlers
    // end here and the caller gets the fallback value instead.
    try {
        return body();
    } catch (const std::exception& error) {
        logFailure(function, error.what());
    } catch (...) {
        // A thrown value that is not a std::exception has no message, so logFailure writes
        // "unknown error" for it.
        logFailure(function, nullptr);
    }
    return fallback;
}

// A NUL-terminated argument as UTF-8 text; nothing when it is NULL or not valid UTF-8.
std::optional<std::string_view> argument(const char* text) {
    // A NULL pointer and bytes that are not valid UTF-8 give the same answer, so each C function
    // returns its "nothing" value for both without telling them apart.
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    if (!platform::text::isValidUtf8(view)) return std::nullopt;
    return view;
}

// The caller's copy of a result; NULL when the result holds a NUL byte.
char* handOver(const std::string& result) {
    // A C string ends at its first NUL, so a result with an embedded NUL cannot be handed over
    // whole; it gives NULL rather than a truncated copy.
    if (result.find('\0') != std::string::npos) return nullptr;
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    // A failed malloc is turned into bad_alloc, so shell logs it and the C function returns NULL.
    // The copy comes from malloc because vesk_free_string releases it with free.
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, result.data(), result.size());
    copy[result.size()] = '\0';
    return copy;
}

template <class F>
char* textFunction(const char* function, const char* text, F&& operation) noexcept {
    // The operation runs only on valid UTF-8 text, and its whole result is copied to the caller.
    return shell<char*>(function, nullptr, [&]() -> char* {
        const auto t = argument(text);
        if (!t) return nullptr;
        return handOver(operation(*t));
    });
}

template <class F>
char* textLangFunction(const char* function, const char* text, const char* lang,
                       F&& operation) noexcept {
    return shell<char*>(function, nullptr, [&]() -> char* {
        // Both arguments must be present and valid UTF-8 before the operation runs; otherwise the
        // result is NULL.
        if (text == nullptr || lang == nullptr) return nullptr;
        const auto t = argument(text);
        if (!t) return nullptr;
        const auto l = argument(lang);
        if (!l) return nullptr;
        return handOver(operation(*t, *l));
    });
}

// The span used by the sentence functions that take no span. The with_options variant also uses it
// when it is given a span of 0.
constexpr std::uint32_t kDefaultSpan = 16;

}  // namespace

extern "C" {

char* vesk_normalize(const char* text) {
    return textFunction("vesk_normalize", text, [](std::string_view t) { return normalize(t); });
}

char* vesk_normalize_with_options(const char* text, int32_t aviation, int32_t keep_second) {
    return textFunction("vesk_normalize_with_options", text, [&](std::string_view t) {
        // Any nonzero aviation or keep_second counts as true, so 2 behaves like 1. The first
        // option is always left unset here.
        return normalize_with_options(t, NormalizeOptions{std::nullopt, aviation != 0,
                                                          keep_second != 0});
    });
}

char* vesk_normalize_sentence(const char* text) {
    return textFunction("vesk_normalize_sentence", text, [](std::string_view t) {
        return normalize_sentence_inner(t, kDefaultSpan, false, false);
    });
}

char* vesk_normalize_sentence_lang(const char* text, const char* lang) {
    return textLangFunction("vesk_normalize_sentence_lang", text, lang,
                            [](std::string_view t, std::string_view l) {
                                return normalize_sentence_with_max_span_lang(t, l, kDefaultSpan);
                            });
}

char* vesk_normalize_sentence_with_options(const char* text, int32_t aviation,
                                           uint32_t max_span_tokens, int32_t keep_second) {
    return textFunction("vesk_normalize_sentence_with_options", text, [&](std::string_view t) {
        // A span of 0 becomes kDefaultSpan, so 0 gives 16 and 5 stays 5.
        return normalize_sentence_inner(t, max_span_tokens == 0 ? kDefaultSpan : max_span_tokens,
                                        aviation != 0, keep_second != 0);
    });
}

char* vesk_tn_normalize(const char* text) {
    return textFunction("vesk_tn_normalize", text,
                        [](std::string_view t) { return tn_normalize(t); });
}

char* vesk_tn_normalize_lang(const char* text, const char* lang) {
    return textLangFunction("vesk_tn_normalize_lang", text, lang,
                            [](std::string_view t, std::string_view l) {
                                return tn_normalize_lang(t, l);
                            });
}

char* vesk_tn_normalize_sentence(const char* text) {
    return textFunction("vesk_tn_normalize_sentence", text, [](std::string_view t) {
        return tn_normalize_sentence_with_max_span(t, kDefaultSpan);
    });
}

char* vesk_tn_normalize_sentence_lang(const char* text, const char* lang) {
    return textLangFunction("vesk_tn_normalize_sentence_lang", text, lang,
                            [](std::string_view t, std::string_view l) {
                                return tn_normalize_sentence_with_max_span_lang(t, l, kDefaultSpan);
                            });
}

char* vesk_tn_normalize_sentence_with_max_span(const char* text, uint32_t max_span_tokens) {
    return textFunction("vesk_tn_normalize_sentence_with_max_span", text,
                        [&](std::string_view t) {
                            // max_span_tokens is passed through unchanged here, 0 included, unlike
                            // the with_options variant.
                            return tn_normalize_sentence_with_max_span(t, max_span_tokens);
                        });
}

char* vesk_tn_normalize_sentence_with_max_span_lang(const char* text, const char* lang,
                                                    uint32_t max_span_tokens) {
    return textLangFunction("vesk_tn_normalize_sentence_with_max_span_lang", text, lang,
                            [&](std::string_view t, std::string_view l) {
                                return tn_normalize_sentence_with_max_span_lang(t, l,
                                                                                max_span_tokens);
                            });
}

char* vesk_tn_fst(const char* text, const char* lang) {
    return shell<char*>("vesk_tn_fst", nullptr, [&]() -> char* {
        if (text == nullptr || lang == nullptr) return nullptr;
        const auto t = argument(text);
        // lang is checked only when text is valid, so a NULL l on the next line stands for either
        // argument failing.
        const auto l = t ? argument(lang) : std::nullopt;
        if (!l) return nullptr;
        const fst::LanguageGrammars* grammars = fst::grammarsOf(*l);
        // The result is NULL when grammarsOf finds no grammars for the given language.
        if (grammars == nullptr) return nullptr;
        return handOver(grammars->normalize(*t));
    });
}

void vesk_add_rule(const char* spoken, const char* written) {
    // shell needs a return type, so the lambda returns a dummy 0. The rule is added only when both
    // strings are valid, and a skipped or failed add is silent, because the function returns
    // nothing.
    shell<int>("vesk_add_rule", 0, [&] {
        const auto s = argument(spoken);
        const auto w = argument(written);
        if (s && w) add_rule(*s, *w);
        return 0;
    });
}

int32_t vesk_remove_rule(const char* spoken) {
    return shell<int32_t>("vesk_remove_rule", 0, [&]() -> int32_t {
        const auto s = argument(spoken);
        // Gives 1 only when spoken is valid and a rule was removed. A NULL or invalid argument, a
        // missing rule and a failure each give 0.
        return s && remove_rule(*s) ? 1 : 0;
    });
}

void vesk_clear_rules(void) {
    shell<int>("vesk_clear_rules", 0, [] {
        clear_rules();
        return 0;
    });
}

uint32_t vesk_rule_count(void) {
    // rule_count gives a 64-bit count, which is narrowed to the 32 bits of the C return type. If
    // it throws, the result is 0.
    return shell<uint32_t>("vesk_rule_count", 0,
                           [] { return static_cast<uint32_t>(rule_count()); });
}

// Frees strings from the text functions. Passing NULL, which those functions return on failure, is
// allowed by free and does nothing.
void vesk_free_string(char* text) { std::free(text); }

// A string literal with static storage, so the caller must not pass it to vesk_free_string.
const char* vesk_version(void) { return "0.3.0"; }

}  // extern "C"
