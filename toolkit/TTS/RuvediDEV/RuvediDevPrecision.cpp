/*
 * Names each weight precision for log lines and lists both cases in declaration order for
 * allCases.
 */
#include "toolkit/TTS/RuvediDEV/RuvediDevPrecision.hpp"

#include <array>

namespace tessaphone {

namespace {

constexpr std::array<RuvediDevPrecision, 2> cases = {RuvediDevPrecision::fp16, RuvediDevPrecision::int8};

}  // namespace

std::string_view caseName(RuvediDevPrecision value) {
    switch (value) {
        case RuvediDevPrecision::fp16:
            return "fp16";
        case RuvediDevPrecision::int8:
            return "int8";
    }
    // Reached only for a value outside the enumerators, giving an empty name.
    return {};
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::RuvediDevPrecision> platform::allCases<tessaphone::RuvediDevPrecision>() {
    return tessaphone::cases;
}
