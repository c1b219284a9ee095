/*
 * Draws standard normal floats from the seeded generator by the Box-Muller transform, using one
 * pair of uniforms per value.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"

#include <cmath>

namespace tessaphone {

float StyleTTS2NoiseSource::nextGaussian() {
    constexpr double smallestNormal = 2.2250738585072014e-308;
    double u1 = generator.nextUniform();
    double u2 = generator.nextUniform();
    // A zero uniform would make log(u1) infinite, so it is raised to the smallest normal double.
    if (u1 == 0.0) u1 = smallestNormal;
    if (u2 == 0.0) u2 = smallestNormal;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int64_t count) {
    std::vector<float> values;
    if (count <= 0) return values;
    values.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

}  // namespace tessaphone
