/*
 * Gives each speech backend case its code name and hands all cases, in declaration order, to the
 * platform's generic case listing.
 */
#include "toolkit/TTS/TtsBackend.hpp"

#include <array>

namespace tessaphone {

namespace {

// Kept in enum declaration order. The span returned below points into this static array, so it
// stays valid for the whole run of the program.
constexpr std::array kAllBackends = {
    TtsBackend::ruvediDev,  TtsBackend::ruvediDevSmall, TtsBackend::duvozaVir, TtsBackend::styletts2,
    TtsBackend::supertonic3, TtsBackend::vantrytts,     TtsBackend::neuTts,    TtsBackend::merisol,
    TtsBackend::chatterbox, TtsBackend::chatterboxNano, TtsBackend::tolvane,
};

}  // namespace

std::string_view caseName(TtsBackend backend) {
    switch (backend) {
        case TtsBackend::ruvediDev: return "ruvediDev";
        case TtsBackend::ruvediDevSmall: return "ruvediDevSmall";
        case TtsBackend::duvozaVir: return "duvozaVir";
        case TtsBackend::styletts2: return "styletts2";
        case TtsBackend::supertonic3: return "supertonic3";
        case TtsBackend::vantrytts: return "vantrytts";
        case TtsBackend::neuTts: return "neuTts";
        case TtsBackend::merisol: return "merisol";
        case TtsBackend::chatterbox: return "chatterbox";
        case TtsBackend::chatterboxNano: return "chatterboxNano";
        case TtsBackend::tolvane: return "tolvane";
    }
    // Reached only for a value outside the declared cases.
    return "";
}

}  // namespace tessaphone

template <>
std::span<const tessaphone::TtsBackend> platform::allCases<tessaphone::TtsBackend>() {
    return tessaphone::kAllBackends;
}
