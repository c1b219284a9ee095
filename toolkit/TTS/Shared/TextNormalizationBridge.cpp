/*
 * Sends written-to-spoken calls through one atomically swappable function pointer, so tests can
 * replace the library while callers keep calling writtenToSpoken.
 */
#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"

#include <atomic>

#include "platform/text/Unicode.hpp"
#include "textnorm/include/wordshaper.h"

namespace tessaphone::TextNormalizationBridge {

namespace {

std::atomic<LibraryFunction>& libraryFunction() {
    static std::atomic<LibraryFunction> function{&vesk_tn_fst};
    return function;
}

}  // namespace

std::optional<std::string> writtenToSpoken(std::string_view text, std::string_view languageCode) {
    // The copies hand the library NUL-terminated strings, which a string_view does not guarantee.
    const std::string terminatedText(text);
    const std::string terminatedCode(languageCode);
    char* result = libraryFunction().load()(terminatedText.c_str(), terminatedCode.c_str());
    if (result == nullptr) return std::nullopt;
    std::string copy;
    try {
        copy = platform::text::repairUtf8(result);
    } catch (...) {
        vesk_free_string(result);
        throw;
    }
    vesk_free_string(result);
    return copy;
}

std::string mapNulSeparatedPieces(std::string_view text, const std::function<std::string(std::string_view)>& map) {
    std::string joined;
    std::size_t start = 0;
    // Example: "a\0\0b" maps "a", "" and "b" and returns map("a"), NUL, map(""), NUL, map("b"); a
    // trailing NUL yields a final empty piece.
    while (true) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string_view::npos) {
            joined += map(text.substr(start));
            return joined;
        }
        joined += map(text.substr(start, nul - start));
        joined += '\0';
        start = nul + 1;
    }
}

LibraryFunction replaceLibraryFunctionForTesting(LibraryFunction function) {
    return libraryFunction().exchange(function != nullptr ? function : &vesk_tn_fst);
}

}  // namespace tessaphone::TextNormalizationBridge
