#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The Kokoro engine's language variant.
enum class DuvozaVirVariant { english, mandarin, japanese, spanish, french };

/// "english", "mandarin", "japanese", "spanish", "french".
std::string_view rawValue(DuvozaVirVariant variant);

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirVariant> platform::fromRawValue<tessaphone::DuvozaVirVariant>(
    std::string_view raw);
/// The five cases in declaration order.
template <>
std::span<const tessaphone::DuvozaVirVariant> platform::allCases<tessaphone::DuvozaVirVariant>();
