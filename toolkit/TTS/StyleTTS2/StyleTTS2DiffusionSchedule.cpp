/*
 * Builds a Karras noise schedule by interpolating sigmaMax and sigmaMin linearly in sigma^(1/rho)
 * space and raising each point back to the power rho.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>

namespace tessaphone::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int64_t numSteps, double sigmaMin, double sigmaMax, double rho) {
    if (numSteps < 2) throw std::invalid_argument("karrasSigmas needs at least 2 steps");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<size_t>(numSteps + 1));
    for (int64_t i = 0; i < numSteps; ++i)
        sigmas.push_back(std::pow(a + (static_cast<double>(i) / static_cast<double>(numSteps - 1)) * (b - a), rho));
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace tessaphone::StyleTTS2DiffusionSchedule
