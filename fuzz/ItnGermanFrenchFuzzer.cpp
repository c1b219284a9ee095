// Fuzz target: raw bytes to every German and French spoken-to-written tagger and number reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/ItnGermanFrenchTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wordshaper::itn::defr::fuzzing::runAll(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
