#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/RawValue.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The Parakeet token-and-duration transducer releases the batch recognizer runs.
enum class AsrModelVersion { v2, v3, redux, ultra, kestrom2, fennic3, fennic3Clean, tdtCtc110m, tdtJa };

/// Id of the blank symbol; token ids run from 0 to blankId - 1.
int64_t blankId(AsrModelVersion version);
/// Layers of the prediction network's recurrent state.
int64_t decoderLayers(AsrModelVersion version);
/// Width of one encoder output frame.
int64_t encoderHiddenSize(AsrModelVersion version);
/// The preprocessor bundle also encodes (no encoder bundle): `tdtCtc110m`.
bool hasFusedEncoder(AsrModelVersion version);
/// `v3` and the five fine-tuned models built on it.
bool isV3Family(AsrModelVersion version);
/// The repository every hub operation of the version uses.
Repo repo(AsrModelVersion version);
/// The display name of the versions whose compressed encoders need the newer runtime operations
/// ("Parakeet Redux", "Kestrom-2", "Fennic 3.0", "Fennic 3.0 Clean"); nothing for the others.
std::optional<std::string_view> newerRuntimeDisplayName(AsrModelVersion version);
/// "v2", "v3", ... (the case name, for messages).
std::string_view caseName(AsrModelVersion version);

}  // namespace tessaphone

template <>
std::span<const tessaphone::AsrModelVersion> platform::allCases<tessaphone::AsrModelVersion>();
