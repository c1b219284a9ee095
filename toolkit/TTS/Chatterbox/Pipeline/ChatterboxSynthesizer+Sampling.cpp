// Token sampling of the Chatterbox decode loop.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace tessaphone {

int64_t ChatterboxSynthesizer::sample(std::vector<float>& logits, const std::vector<int64_t>& generated,
                                      float temperature, float repetitionPenalty, float minP, float topP,
                                      SplitMix64& rng) {
    const size_t count = logits.size();
    // Each distinct id is penalised once. Ids outside the vocabulary are skipped. Dividing
    // positive logits and multiplying negative ones both make the token less likely when the
    // penalty is above 1.
    if (repetitionPenalty != 1.0f) {
        std::vector<int64_t> distinct(generated);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int64_t id : distinct) {
            if (id < 0 || static_cast<size_t>(id) >= count) continue;
            float& l = logits[static_cast<size_t>(id)];
            if (l >= 0) {
                l = l / repetitionPenalty;
            } else if (l < 0) {
                l = l * repetitionPenalty;
            }
        }
    }
    if (temperature != 1.0f) {
        // A temperature of 0 or below becomes 1e-6, which scales logits by 1e6 and makes the draw
        // nearly greedy.
        const float t = temperature <= 1e-6f ? 1e-6f : temperature;
        const float r = 1.0f / t;
        for (float& l : logits) l *= r;
    }
    // Subtracting the maximum keeps exp from overflowing. The top logit maps to exp(0) = 1.
    float maximum = -std::numeric_limits<float>::infinity();
    for (float l : logits) {
        if (l > maximum) maximum = l;
    }
    std::vector<float> p(count);
    float sum = 0;
    for (size_t i = 0; i < count; ++i) {
        p[i] = std::exp(logits[i] - maximum);
        sum += p[i];
    }
    for (float& value : p) value = value / sum;
    if (minP > 0) {
        float pmax = 0;
        for (float value : p) {
            if (value > pmax) pmax = value;
        }
        // The cutoff is relative to the top probability. With minP 0.05 and pmax 0.6, entries
        // below 0.03 are dropped, and the rest are rescaled by their kept sum.
        const float threshold = minP * pmax;
        float kept = 0;
        for (float& value : p) {
            if (value < threshold) {
                value = 0;
            } else {
                kept += value;
            }
        }
        for (float& value : p) value = value / kept;
    }
    if (topP < 1.0f) {
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        auto key = [&](size_t i) { return std::isnan(p[i]) ? -std::numeric_limits<float>::infinity() : p[i]; };
        // Ranking is by descending probability. The stable sort keeps tied ids in index order, and
        // NaN entries rank last.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
        float running = 0;
        bool cut = false;
        for (size_t i : order) {
            if (cut) {
                p[i] = 0;
                continue;
            }
            running += p[i];
            // The token that carries the running mass past topP is kept. After the loop, running
            // holds exactly the kept mass used to renormalise.
            if (running >= topP) cut = true;
        }
        for (float& value : p) value = value / running;
    }
    // Inverse-CDF draw over the positive entries only. If rounding leaves u above 0, the last
    // positive id is returned, and 0 is returned if there is none.
    float u = static_cast<float>(rng.nextUniform());
    int64_t last = -1;
    for (size_t i = 0; i < count; ++i) {
        if (!(p[i] > 0)) continue;
        last = static_cast<int64_t>(i);
        u -= p[i];
        if (u <= 0 || std::isnan(u)) return static_cast<int64_t>(i);
    }
    return last >= 0 ? last : 0;
}

}  // namespace tessaphone
