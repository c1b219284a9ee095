// Fuzz target: the tokenizer.json reader of the keyword spotter's BPE tokenizer, then a few encodings
// with the tables it built (fixed words and a slice of the input itself). A format, limit or JSON error
// is an expected refusal; any other exception, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

using tessaphone::BpeTokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto tokenizer = BpeTokenizer::parse(bytes);
        for (const std::string_view text : {std::string_view("New York"), std::string_view("aaaa"),
                                            std::string_view(""), bytes.substr(0, 64)}) {
            tokenizer->encode(text, false, true);
            tokenizer->encode(text, false, false);
        }
    } catch (const BpeTokenizer::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
