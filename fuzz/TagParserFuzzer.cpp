// Fuzz target: the reader of the classifier's token syntax and the candidate generator that
// re-serializes what it read. Any input is valid; a crash, a sanitizer report or a stack overflow
// (nesting is capped) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/fst/Driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    wordshaper::fst::driver::TagParser parser(text);
    const auto fields = parser.fields();
    for (const auto& field : fields) {
        (void)wordshaper::fst::driver::permute({field}, 64);
    }
    (void)wordshaper::fst::driver::post_process_punct(text, text);
    return 0;
}
