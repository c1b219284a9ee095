#pragma once

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace tessaphone::bench {

/// One line naming the processor (its model, from /proc/cpuinfo) and the vector features the
/// interpreter's paths depend on, then the level the interpreter runs at (which
/// TESSAPHONE_VECTOR_LEVEL can lower), so that a figure can be read with the machine it came from.
inline void printProcessor() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown", line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "model name" && model == "unknown") model = value;
        if (key == "flags" && flags.empty()) {
            std::istringstream words(value);
            for (std::string flag; words >> flag;)
                flags.insert(flag);
        }
    }
    const auto has = [&](const char* flag) { return flags.count(flag) ? "yes" : "no"; };
    using platform::ml::program::VectorLevel;
    const VectorLevel level = platform::ml::program::vectorLevel();
    std::printf(
        "processor: %s; AVX2 %s, AVX-512 %s, AVX512-VNNI %s, AVX-VNNI %s, AVX512-BF16 %s, AVX512-FP16 %s, "
        "AMX %s; "
        "interpreter vector level %s\n",
        model.c_str(), has("avx2"), has("avx512f"), has("avx512_vnni"), has("avx_vnni"), has("avx512_bf16"),
        has("avx512_fp16"), has("amx_int8"),
        level == VectorLevel::avx512 ? "avx512"
        : level == VectorLevel::avx2 ? "avx2"
                                     : "baseline");
    std::fflush(stdout);
}

}  // namespace tessaphone::bench
