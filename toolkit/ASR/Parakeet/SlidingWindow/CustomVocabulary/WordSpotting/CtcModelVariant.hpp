#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The two CTC keyword-spotter model sets.
enum class CtcModelVariant { ctc110m, ctc06b };

/// "ctc110m" or "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
/// "Parakeet CTC 110M (hybrid)" or "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
/// The catalogue repository of the set.
Repo repo(CtcModelVariant variant);

}  // namespace tessaphone

/// `ctc110m`, `ctc06b`.
template <>
std::span<const tessaphone::CtcModelVariant> platform::allCases<tessaphone::CtcModelVariant>();

/// The variant with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::CtcModelVariant> platform::fromRawValue<tessaphone::CtcModelVariant>(
    std::string_view raw);
