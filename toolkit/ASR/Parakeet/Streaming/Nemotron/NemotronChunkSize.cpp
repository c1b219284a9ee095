/*
 * Maps each streaming chunk size to its raw millisecond value, its model repository and its hub
 * folder name. It also gives the platform's raw-value helpers one fixed list of the three sizes,
 * used both to enumerate them and to parse a raw number back.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

#include <array>

namespace tessaphone {

int64_t rawValue(NemotronChunkSize size) {
    return static_cast<int64_t>(size);
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240:
            return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120:
            return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560:
            // ms560 breaks out of the switch, so the return after it also covers any value outside
            // the three enumerators, which a cast can produce.
            break;
    }
    return Repo::nemotronStreaming560;
}

std::string subdirectory(NemotronChunkSize size) {
    // For example, ms2240 gives "nemotron_coreml_2240ms".
    return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

}  // namespace tessaphone

namespace {
constexpr std::array<tessaphone::NemotronChunkSize, 3> nemotronChunkSizes = {
    tessaphone::NemotronChunkSize::ms2240, tessaphone::NemotronChunkSize::ms1120,
    tessaphone::NemotronChunkSize::ms560};
}  // namespace

template <>
std::span<const tessaphone::NemotronChunkSize> platform::allCases<tessaphone::NemotronChunkSize>() {
    return nemotronChunkSizes;
}

template <>
std::optional<tessaphone::NemotronChunkSize> platform::fromRawValue<tessaphone::NemotronChunkSize>(int64_t raw) {
    // This is a linear search over the three sizes: 1120 returns ms1120, and any other number,
    // such as 1000, gives nullopt.
    for (const auto size : nemotronChunkSizes) {
        if (tessaphone::rawValue(size) == raw) return size;
    }
    return std::nullopt;
}
