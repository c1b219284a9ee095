/*
 * Holds the Nemotron3 diarizer's streaming settings and named presets. Each preset passes values
 * positionally: chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen,
 * spkcacheUpdatePeriod, model file, splitGraph. Every preset uses left context 0 and spkcacheLen
 * 264. `preset` maps a name to one of them, returning nullopt for unknown names. A "-int8" suffix
 * resolves the base name and renames its model file.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace tessaphone {

Nemotron3Config::Nemotron3Config(int64_t chunkLen_, int64_t chunkLeftContext_, int64_t chunkRightContext_,
                                 int64_t fifoLen_, int64_t spkcacheLen_, int64_t spkcacheUpdatePeriod_,
                                 std::string modelFileName_, bool splitGraph_)
    : chunkLen(chunkLen_),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheLen(spkcacheLen_),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod_),
      modelFileName(std::move(modelFileName_)),
      splitGraph(splitGraph_) {}

Nemotron3Config Nemotron3Config::offline() {
    // The only preset here built with a right context of 40 frames and an update period of 300.
    return {340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::low() {
    return {9, 0, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::veryLow() {
    return {6, 0, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::ultraLow() {
    return {3, 0, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast() {
    return {9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::efficient() {
    return {48, 0, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast24() {
    return {24, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast32() {
    return {32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast128() {
    return {128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false};
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view int8Suffix = "-int8";
    // E.g. "fast-int8" resolves "fast" and yields "Nemotron3Diarizer_fast_int8.mlmodelc". "-int8"
    // on an unknown base returns nullopt.
    if (name.size() >= int8Suffix.size() && name.ends_with(int8Suffix)) {
        auto base = preset(name.substr(0, name.size() - int8Suffix.size()));
        if (!base) return std::nullopt;
        const std::string from = ".mlmodelc";
        const std::string to = "_int8.mlmodelc";
        std::string& file = base->modelFileName;
        // The search resumes past the inserted text, because "_int8.mlmodelc" itself contains
        // ".mlmodelc" and would otherwise match again.
        for (size_t at = file.find(from); at != std::string::npos; at = file.find(from, at + to.size()))
            file.replace(at, from.size(), to);
        return base;
    }
    if (name == "offline") return offline();
    if (name == "low") return low();
    if (name == "verylow") return veryLow();
    if (name == "ultra") return ultraLow();
    if (name == "fast") return fast();
    if (name == "fast24") return fast24();
    if (name == "fast32") return fast32();
    if (name == "fast128") return fast128();
    if (name == "efficient") return efficient();
    // All split presets share right context 4, fifoLen 40, spkcacheLen 264 and update period 40,
    // with splitGraph true. They differ only in chunk length and file.
    const auto split = [](int64_t chunkLen, const char* file) {
        return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, file, true);
    };
    if (name == "fast32-split") return split(32, "Nemotron3Diarizer_s32_split.mlmodelc");
    if (name == "fast32-split-w8a8") return split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc");
    if (name == "c128-split") return split(128, "Nemotron3Diarizer_c128_split.mlmodelc");
    if (name == "c128-split-w8a8") return split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc");
    if (name == "c192-split") return split(192, "Nemotron3Diarizer_c192_split.mlmodelc");
    if (name == "c256-split") return split(256, "Nemotron3Diarizer_c256_split.mlmodelc");
    // Matching is exact and case-sensitive, so "Fast" or "fast " returns nullopt.
    return std::nullopt;
}

}  // namespace tessaphone
