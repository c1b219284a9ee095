// Fuzz target: the custom-vocabulary file readers (JSON form and plain-text form, chosen by content
// as the loader does) and the term clean-up. A decoding error, a limit error or an invalid-UTF-8 error
// is an expected refusal; any other exception, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

using tessaphone::CustomVocabularyContext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t first = bytes.find_first_not_of(" \t\n\r");
    try {
        const CustomVocabularyContext context = first != std::string_view::npos && bytes[first] == '{'
                                                    ? CustomVocabularyContext::parseJson(bytes)
                                                    : CustomVocabularyContext::parseSimpleFormat(bytes, "fuzz");
        // Every kept term is non-empty and its similarity within [0, 1].
        for (const auto& term : context.terms) {
            if (term.text.empty()) __builtin_trap();
            if (term.minSimilarity && !(*term.minSimilarity >= 0 && *term.minSimilarity <= 1)) __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {
    } catch (const CustomVocabularyContext::FileError&) {
    }
    return 0;
}
