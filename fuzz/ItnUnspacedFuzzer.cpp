// Fuzz target: raw bytes to every Hindi, Japanese and Chinese spoken-to-written rewriter and reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/ItnUnspacedTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wordshaper::itn::unspaced::fuzzing::runAll(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
