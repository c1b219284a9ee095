/*
 * Matches a new window's speakers to the accumulated ones. alignment builds an n × n table of
 * activity products summed over the shared frames, and permute enumerates all n! orderings. The
 * highest total wins, and the result is inverted so that it is indexed by window speaker.
 */
#include "toolkit/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace tessaphone::SortformerSpeakerStitcher {

namespace {

/// Visits every arrangement of `p` (swap order: the identity first).
void permute(std::vector<int64_t>& p, size_t depth,
             const std::function<void(const std::vector<int64_t>&)>& visit) {
    if (depth == p.size()) {
        visit(p);
        return;
    }
    // Each candidate for position depth is swapped in, explored and swapped back, so p is restored
    // on return. i = 0 leaves p untouched, which is why the identity is visited first.
    for (size_t i = 0; i < p.size() - depth; ++i) {
        if (i > 0) std::swap(p[depth], p[depth + i]);
        permute(p, depth + 1, visit);
        if (i > 0) std::swap(p[depth], p[depth + i]);
    }
}

}  // namespace

std::vector<int64_t> alignment(std::span<const float> global, std::span<const float> window, int64_t frames,
                               int64_t numSpeakers) {
    const int64_t n = std::max<int64_t>(numSpeakers, 0);
    std::vector<int64_t> identity(static_cast<size_t>(n));
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0 || n == 0) return identity;
    const auto needed = static_cast<size_t>(frames * n);
    if (global.size() < needed || window.size() < needed) return identity;

    // similarity[g·n + w] sums global[d][g] × window[d][w] over the frames; a zero global activity
    // adds nothing and is skipped.
    std::vector<float> similarity(static_cast<size_t>(n * n), 0.0f);
    for (int64_t d = 0; d < frames; ++d) {
        for (int64_t g = 0; g < n; ++g) {
            const float a = global[static_cast<size_t>(d * n + g)];
            if (a == 0) continue;
            for (int64_t w = 0; w < n; ++w)
                similarity[static_cast<size_t>(g * n + w)] += a * window[static_cast<size_t>(d * n + w)];
        }
    }
    float bestScore = std::numeric_limits<float>::lowest();
    std::vector<int64_t> best = identity;
    std::vector<int64_t> arrangement = identity;
    permute(arrangement, 0, [&](const std::vector<int64_t>& p) {
        float score = 0;
        for (int64_t g = 0; g < n; ++g)
            score += similarity[static_cast<size_t>(g * n + p[static_cast<size_t>(g)])];
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    });
    // Example with two speakers where global speaker 0 matches window speaker 1: best is [1, 0],
    // so result[1] = 0 and result[0] = 1.
    std::vector<int64_t> result(static_cast<size_t>(n));
    for (int64_t g = 0; g < n; ++g)
        result[static_cast<size_t>(best[static_cast<size_t>(g)])] = g;
    return result;
}

}  // namespace tessaphone::SortformerSpeakerStitcher
