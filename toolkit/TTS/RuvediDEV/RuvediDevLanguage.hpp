#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The Pocket engine's language packs. French exists only as the 24-layer pack.
enum class RuvediDevLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

/// The pack's name: "english", "french_24l", "german", "german_24l", ...
std::string_view rawValue(RuvediDevLanguage language);

/// The pack's folder inside the repository of the models: "v2.1/" followed by the raw value.
std::string repoSubdirectory(RuvediDevLanguage language);

/// The layer count of the pack's flow language model: 24 for the "_24l" packs, else 6.
int64_t transformerLayers(RuvediDevLanguage language);

}  // namespace tessaphone

/// The ten packs in declaration order.
template <>
std::span<const tessaphone::RuvediDevLanguage> platform::allCases<tessaphone::RuvediDevLanguage>();

/// The pack with exactly this raw value (case-sensitive), or nothing.
template <>
std::optional<tessaphone::RuvediDevLanguage> platform::fromRawValue<tessaphone::RuvediDevLanguage>(
    std::string_view raw);
