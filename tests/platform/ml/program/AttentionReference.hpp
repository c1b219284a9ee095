#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::ml::program::testing {

/// softmax(scale · q · kᵀ + mask(b, i, j)) · v in double per batch entry, over q [B, L, E], k [B, S, E]
/// and v [B, S, EV] given as the values the kernel must read. A row whose every score is −∞ gives
/// NaN (0/0).
template <class Value, class Mask>
std::vector<float> attentionInDouble(const std::vector<Value>& q, const std::vector<Value>& k,
                                      const std::vector<Value>& v, int64_t batches, int64_t l, int64_t s, int64_t e,
                                      int64_t ev, double scale, Mask&& mask) {
    std::vector<float> out;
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
            for (int64_t y = 0; y < ev; ++y) {
                double value = 0;
                for (int64_t j = 0; j < s; ++j)
                    value += scores[static_cast<size_t>(j)] / sum *
                             static_cast<double>(v[static_cast<size_t>((b * s + j) * ev + y)]);
                out.push_back(static_cast<float>(value));
            }
        }
    return out;
}

/// The weights softmax(scale · q · kᵀ + mask(b, i, j)) in double, [B, L, S], of attentionInDouble's
/// operands (NaN over a row whose every score is −∞).
template <class Value, class Mask>
std::vector<float> attentionWeightsInDouble(const std::vector<Value>& q, const std::vector<Value>& k, int64_t batches,
                                            int64_t l, int64_t s, int64_t e, double scale, Mask&& mask) {
    std::vector<float> out;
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
                out.push_back(static_cast<float>(score / sum));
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
