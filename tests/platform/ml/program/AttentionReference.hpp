#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::ml::program::testing {

/// The weights softmax(scale · q · kᵀ + mask(b, i, j)) in double, [B, L, S], over q [B, L, E] and
/// k [B, S, E] given as the values the kernel must read (NaN over a row whose every score is −∞).
template <class Value, class Mask>
std::vector<double> weightsInDouble(const std::vector<Value>& q, const std::vector<Value>& k, int64_t batches,
                                    int64_t l, int64_t s, int64_t e, double scale, Mask&& mask) {
    std::vector<double> weights;
    for (int64_t b = 0; b < batches; ++b)
        for (int64_t i = 0; i < l; ++i) {
            std::vector<double> scores(static_cast<size_t>(s));
            double largest = -INFINITY;
            for (int64_t j = 0; j < s; ++j) {
                double dot = 0;
                for (int64_t x = 0; x < e; ++x)
                    dot += static_cast<double>(q[static_cast<size_t>((b * l + i) * e + x)]) *
                           static_cast<double>(k[static_cast<size_t>((b * s + j) * e + x)]);
                scores[static_cast<size_t>(j)] = dot * scale + mask(b, i, j);
                largest = std::max(largest, scores[static_cast<size_t>(j)]);
            }
            double sum = 0;
            for (auto& score : scores) {
                score = std::exp(score - largest);
                sum += score;
            }
            for (double score : scores)
                weights.push_back(score / sum);
        }
    return weights;
}

/// weightsInDouble as fp32.
template <class Value, class Mask>
std::vector<float> attentionWeightsInDouble(const std::vector<Value>& q, const std::vector<Value>& k, int64_t batches,
                                            int64_t l, int64_t s, int64_t e, double scale, Mask&& mask) {
    const auto weights = weightsInDouble(q, k, batches, l, s, e, scale, mask);
    return std::vector<float>(weights.begin(), weights.end());
}

/// softmax(scale · q · kᵀ + mask(b, i, j)) · v in double per batch entry, over q [B, L, E], k [B, S, E]
/// and v [B, S, EV] given as the values the kernel must read. A row whose every score is −∞ gives
/// NaN (0/0).
template <class Value, class Mask>
std::vector<float> attentionInDouble(const std::vector<Value>& q, const std::vector<Value>& k,
                                      const std::vector<Value>& v, int64_t batches, int64_t l, int64_t s, int64_t e,
                                      int64_t ev, double scale, Mask&& mask) {
    const auto weights = weightsInDouble(q, k, batches, l, s, e, scale, mask);
    std::vector<float> out;
    for (int64_t b = 0; b < batches; ++b)
        for (int64_t i = 0; i < l; ++i)
            for (int64_t y = 0; y < ev; ++y) {
                double value = 0;
                for (int64_t j = 0; j < s; ++j)
                    value += weights[static_cast<size_t>((b * l + i) * s + j)] *
                             static_cast<double>(v[static_cast<size_t>((b * s + j) * ev + y)]);
                out.push_back(static_cast<float>(value));
            }
    return out;
}

/// attentionInDouble without a mask.
template <class Value>
std::vector<float> attentionInDouble(const std::vector<Value>& q, const std::vector<Value>& k,
                                      const std::vector<Value>& v, int64_t batches, int64_t l, int64_t s, int64_t e,
                                      int64_t ev, double scale) {
    return attentionInDouble(q, k, v, batches, l, s, e, ev, scale, [](int64_t, int64_t, int64_t) { return 0.0; });
}

}  // namespace platform::ml::program::testing
