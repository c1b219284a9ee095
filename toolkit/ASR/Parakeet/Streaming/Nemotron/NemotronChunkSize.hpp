#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/sys/RawValue.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The three published chunk lengths of the English cache-aware streaming Nemotron model; the raw
/// value is the chunk length in ms. Each size has a repository of its own (`repo`), whose files sit
/// in the hub folder `subdirectory` ("nemotron_coreml_<ms>ms", the repository's sub-path).
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

int64_t rawValue(NemotronChunkSize size);
/// `Repo::nemotronStreaming2240`, `nemotronStreaming1120` or `nemotronStreaming560`.
Repo repo(NemotronChunkSize size);
/// "nemotron_coreml_" + the raw value + "ms".
std::string subdirectory(NemotronChunkSize size);

/// A namespace of the English Nemotron family's encoder; nothing in it yet.
struct NemotronEncoder {
    NemotronEncoder() = delete;
};

}  // namespace tessaphone

/// 2240, 1120, 560 in that order.
template <>
std::span<const tessaphone::NemotronChunkSize> platform::allCases<tessaphone::NemotronChunkSize>();
/// The size of that many ms, or nothing.
template <>
std::optional<tessaphone::NemotronChunkSize> platform::fromRawValue<tessaphone::NemotronChunkSize>(int64_t raw);
