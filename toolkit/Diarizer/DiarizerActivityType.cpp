/*
 * Picks the transform that each stored model value goes through before it is averaged into a
 * segment's activity.
 */
#include "toolkit/Diarizer/DiarizerActivityType.hpp"

#include <cmath>

namespace tessaphone {

namespace {

float unchanged(float value) { return value; }

float logOdds(float value) {
    // Clamping keeps the logarithm finite, since 0 or 1 would give ±infinity. For example, 0.5
    // becomes ln(1) = 0.
    constexpr float lowest = 0.000001f;
    constexpr float highest = 0.999999f;
    if (value > highest) {
        value = highest;
    } else if (value <= lowest) {
        value = lowest;
    }
    return std::log(value / (1.0f - value));
}

}  // namespace

DiarizerActivityEvaluation evaluationFunction(DiarizerActivityType type) {
    return type == DiarizerActivityType::logits ? &logOdds : &unchanged;
}

}  // namespace tessaphone
