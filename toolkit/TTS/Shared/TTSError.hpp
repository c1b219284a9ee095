#pragma once

#include "toolkit/TTS/Shared/ModelSetError.hpp"

namespace tessaphone {

struct TTSErrorEngines;

/// The speech-synthesis engines' general error.
using TTSError = ModelSetError<TTSErrorEngines>;

}  // namespace tessaphone
