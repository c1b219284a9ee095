/*
 * Maps each encoder precision to its raw identifier and to the file name of its compiled encoder
 * bundle, and registers the three precisions with the platform's case listing and raw-value
 * parsing. fromRawValue scans the same array that allCases exposes and compares each entry against
 * rawValue. A new enum case therefore needs a place in precisionCases and in both switches before
 * it can be listed or parsed.
 */
#include "toolkit/ParakeetEncoderPrecision.hpp"

#include <array>

namespace tessaphone {

namespace {

// allCases returns this order, and fromRawValue searches in this order.
constexpr std::array<ParakeetEncoderPrecision, 3> precisionCases = {
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};

}  // namespace

std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8:
            return "int8";
        case ParakeetEncoderPrecision::int8V2:
            return "int8-v2";
        case ParakeetEncoderPrecision::int4:
            return "int4";
    }
    // Reached only for a value outside the three enum cases, and gives an empty view;
    // encoderFileName below does the same.
    return {};
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8:
            return "Encoder.mlmodelc";
        case ParakeetEncoderPrecision::int8V2:
            return "Encoder_v2.mlmodelc";
        case ParakeetEncoderPrecision::int4:
            return "EncoderInt4.mlmodelc";
    }
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::ParakeetEncoderPrecision>
platform::allCases<tessaphone::ParakeetEncoderPrecision>() {
    return tessaphone::precisionCases;
}

template <>
std::optional<tessaphone::ParakeetEncoderPrecision>
platform::fromRawValue<tessaphone::ParakeetEncoderPrecision>(std::string_view raw) {
    for (auto precision : tessaphone::precisionCases) {
        if (rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}
