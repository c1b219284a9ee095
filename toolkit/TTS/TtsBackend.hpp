#pragma once

#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The speech-synthesis engines of the toolkit. Each engine is its own manager type; this only
/// names them (nothing switches on it). No raw values.
enum class TtsBackend {
    ruvediDev,       // the Pocket streaming engine
    ruvediDevSmall,  // the small Pocket model packs
    duvozaVir,       // the Kokoro engine
    styletts2,
    supertonic3,
    vantrytts,
    neuTts,
    merisol,
    chatterbox,      // Chatterbox multilingual
    chatterboxNano,
    tolvane,
};

/// The case's name as written in code ("ruvediDev" ... "tolvane").
std::string_view caseName(TtsBackend backend);

}  // namespace tessaphone

/// The eleven cases in declaration order.
template <>
std::span<const tessaphone::TtsBackend> platform::allCases<tessaphone::TtsBackend>();
