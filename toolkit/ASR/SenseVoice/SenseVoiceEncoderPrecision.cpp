/*
 * Maps each encoder precision to its text value, its model name and the compute units it runs on,
 * and parses the text value back.
 */
#include "toolkit/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"

#include "toolkit/ModelNames.hpp"

namespace tessaphone {

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16:
            return "fp16";
        case SenseVoiceEncoderPrecision::int8:
            return "int8";
        case SenseVoiceEncoderPrecision::fp32:
            return "fp32";
    }
    // Reached only for a value outside the enum, such as a cast integer, which reads as "fp16".
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
    for (const auto precision :
         {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32}) {
        // Parses by comparing against `rawValue`, so the two mappings cannot drift apart. The
        // match is exact and case-sensitive, so "FP16" gives nothing.
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

std::string encoderModelName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8:
            return std::string(ModelNames::SenseVoice::encoderInt8);
        case SenseVoiceEncoderPrecision::fp32:
            return std::string(ModelNames::SenseVoice::encoderFp32);
        case SenseVoiceEncoderPrecision::fp16:
            break;
    }
    // fp16 and any value outside the enum get the plain encoder name.
    return std::string(ModelNames::SenseVoice::encoder);
}

platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
    // Only fp32 may use every compute unit; fp16 and int8 are kept to CPU and Neural Engine.
    return precision == SenseVoiceEncoderPrecision::fp32 ? platform::ml::MLComputeUnits::all
                                                         : platform::ml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace tessaphone
