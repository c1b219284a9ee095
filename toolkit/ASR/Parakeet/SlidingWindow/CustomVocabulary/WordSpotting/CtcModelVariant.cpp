/*
 * Maps each CTC model variant to its raw string, display name and catalogue repository, and
 * registers the variant list and the raw-string lookup with the platform's generic enum helpers.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"

#include <array>

namespace tessaphone {

namespace {

// This order is the order allCases returns and the order fromRawValue searches.
constexpr std::array<CtcModelVariant, 2> variantCases = {CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};

}  // namespace

std::string_view rawValue(CtcModelVariant variant) {
    // Any value other than ctc110m maps to the ctc06b text.
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::CtcModelVariant> platform::allCases<tessaphone::CtcModelVariant>() {
    return tessaphone::variantCases;
}

template <>
std::optional<tessaphone::CtcModelVariant> platform::fromRawValue<tessaphone::CtcModelVariant>(
    std::string_view raw) {
    // A linear scan comparing raw strings; a string that matches no variant gives nullopt.
    for (const auto variant : tessaphone::variantCases)
        if (rawValue(variant) == raw) return variant;
    return std::nullopt;
}
