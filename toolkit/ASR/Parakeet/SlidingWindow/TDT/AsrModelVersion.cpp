/*
 * Answers fixed per-release questions about each AsrModelVersion. These cover token and layer
 * sizes, whether the preprocessor bundle also encodes, v3-family membership, hub repository, the
 * newer-runtime display name and a name for messages. Every function is a switch or comparison on
 * the enum with no shared state. A new enumerator has to be handled in each switch and added to
 * the allCases array.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

#include <array>

namespace tessaphone {

using enum AsrModelVersion;

int64_t blankId(AsrModelVersion version) {
    switch (version) {
        case v2:
        case tdtCtc110m:
            return 1024;
        case tdtJa:
            return 3072;
        // The default covers v3 and its five fine-tuned models (redux, ultra, kestrom2, fennic3,
        // fennic3Clean), which all share this blank id. loadLocal requires the vocabulary to hold
        // every id below it.
        default:
            return 8192;
    }
}

int64_t decoderLayers(AsrModelVersion version) {
    // tdtCtc110m is the only release with a single decoder layer, and below it is the only one
    // with 512-wide encoder frames.
    return version == tdtCtc110m ? 1 : 2;
}

int64_t encoderHiddenSize(AsrModelVersion version) {
    return version == tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return version == tdtCtc110m;
}

bool isV3Family(AsrModelVersion version) {
    switch (version) {
        case v3:
        case redux:
        case ultra:
        case kestrom2:
        case fennic3:
        case fennic3Clean:
            return true;
        default:
            return false;
    }
}

Repo repo(AsrModelVersion version) {
    switch (version) {
        case v2:
            return Repo::parakeetV2;
        case v3:
            return Repo::parakeetV3;
        case redux:
            return Repo::parakeetRedux;
        case ultra:
            return Repo::parakeetUltra;
        case kestrom2:
            return Repo::kestrom2;
        case fennic3:
            return Repo::fennic3;
        case fennic3Clean:
            return Repo::fennic3Clean;
        case tdtCtc110m:
            return Repo::parakeetTdtCtc110m;
        case tdtJa:
            return Repo::parakeetJa;
    }
    // Reached only for a value outside the listed enumerators, for example one cast from a raw
    // integer. Such a value falls back to the v3 repository.
    return Repo::parakeetV3;
}

std::optional<std::string_view> newerRuntimeDisplayName(AsrModelVersion version) {
    switch (version) {
        case redux:
            return "Parakeet Redux";
        case kestrom2:
            return "Kestrom-2";
        case fennic3:
            return "Fennic 3.0";
        case fennic3Clean:
            return "Fennic 3.0 Clean";
        default:
            return std::nullopt;
    }
}

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
        case v2:
            return "v2";
        case v3:
            return "v3";
        case redux:
            return "redux";
        case ultra:
            return "ultra";
        case kestrom2:
            return "kestrom2";
        case fennic3:
            return "fennic3";
        case fennic3Clean:
            return "fennic3Clean";
        case tdtCtc110m:
            return "tdtCtc110m";
        case tdtJa:
            return "tdtJa";
    }
    // As in repo, only a value outside the enumerators gets here, and it is reported as "v3".
    return "v3";
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::AsrModelVersion> platform::allCases<tessaphone::AsrModelVersion>() {
    using enum tessaphone::AsrModelVersion;
    // Lists the enumerators in declaration order. A new enumerator must also be added here, or
    // callers iterating allCases will skip it.
    static constexpr std::array cases = {v2,      v3,           redux,      ultra, kestrom2,
                                         fennic3, fennic3Clean, tdtCtc110m, tdtJa};
    return cases;
}
