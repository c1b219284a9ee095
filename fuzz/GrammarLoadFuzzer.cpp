// Fuzz target: the grammar loader (a gzip member holding an OpenFST binary vector transducer),
// given the bytes both as a stored member and as already decompressed data. A refusal is the
// expected answer to a defective input; a crash, a sanitizer report, a hang or an allocation the
// input's size does not justify is a finding. A grammar that loads is applied to a short text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textnorm/fst/Grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& loaded : {wordshaper::fst::load_gz(bytes), wordshaper::fst::load_binary(bytes)}) {
        if (!loaded.grammar && loaded.error.empty()) __builtin_trap();
        if (loaded.grammar) {
            (void)wordshaper::fst::engine::apply(*loaded.grammar, "ab");
            (void)wordshaper::fst::engine::apply(*loaded.grammar, "");
        }
    }
    return 0;
}
