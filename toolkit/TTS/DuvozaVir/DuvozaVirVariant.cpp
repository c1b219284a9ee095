/*
 * Maps the five variants to their lowercase names and back, and supplies the list used by the
 * platform's raw-value and all-cases templates.
 */
#include "toolkit/TTS/DuvozaVir/DuvozaVirVariant.hpp"

#include <array>

namespace tessaphone {

namespace {

// Listed in declaration order. A new variant must be added both here and in rawValue, or
// fromRawValue will not find it.
constexpr std::array kAllVariants = {DuvozaVirVariant::english, DuvozaVirVariant::mandarin,
                                     DuvozaVirVariant::japanese, DuvozaVirVariant::spanish,
                                     DuvozaVirVariant::french};

}  // namespace

std::string_view rawValue(DuvozaVirVariant variant) {
    switch (variant) {
        case DuvozaVirVariant::english: return "english";
        case DuvozaVirVariant::mandarin: return "mandarin";
        case DuvozaVirVariant::japanese: return "japanese";
        case DuvozaVirVariant::spanish: return "spanish";
        case DuvozaVirVariant::french: return "french";
    }
    return "";
}

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirVariant> platform::fromRawValue<tessaphone::DuvozaVirVariant>(
    std::string_view raw) {
    // A linear, case-sensitive scan, so for example "English" yields nullopt.
    for (const auto variant : tessaphone::kAllVariants) {
        if (tessaphone::rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

template <>
std::span<const tessaphone::DuvozaVirVariant> platform::allCases<tessaphone::DuvozaVirVariant>() {
    // The span refers to a static constexpr array, so it stays valid for the whole program.
    return tessaphone::kAllVariants;
}
