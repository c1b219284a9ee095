#pragma once

#include "toolkit/TTS/Shared/ModelSetError.hpp"

namespace tessaphone {

struct RuvediDEVEngines;

/// The error of both Pocket engines.
using RuvediDEVError = ModelSetError<RuvediDEVEngines>;

}  // namespace tessaphone
