#pragma once

#include <cstdint>
#include <vector>

/// The Karras noise-level schedule (the fused sampler model holds its own copy; this one is public).
namespace tessaphone::StyleTTS2DiffusionSchedule {

/// numSteps levels from sigmaMax down to sigmaMin on the rho-warped line, then 0; in double precision.
/// Throws std::invalid_argument for fewer than 2 steps.
std::vector<double> karrasSigmas(int64_t numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace tessaphone::StyleTTS2DiffusionSchedule
