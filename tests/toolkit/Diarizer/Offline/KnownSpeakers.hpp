#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "toolkit/Diarizer/Offline/Core/TimedEmbedding.hpp"

namespace tessaphone::testing {

/// Speaker embeddings whose clustering is known by hand: speaker k is a unit vector u_k in 256
/// dimensions and each of its embeddings is u_k plus noise of a set Euclidean size, renormalised.
/// Its PLDA features are the first 128 coordinates scaled by `rhoScale`.
class KnownSpeakers {
public:
    static constexpr size_t dimension = 256;
    // Large enough that the speakers stand apart in the PLDA space as trained features do (speaker
    // means of squared norm in the hundreds against unit within-speaker variance).
    static constexpr double rhoScale = 20.0;

    /// Speakers along the first `count` axes: pairwise orthogonal.
    static KnownSpeakers orthogonal(size_t count) {
        KnownSpeakers speakers;
        for (size_t k = 0; k < count; ++k) speakers.add(axis(k));
        return speakers;
    }

    /// Speaker 1 is speaker 0 turned by the given cosine towards axis 1.
    static std::vector<double> turned(double cosine) {
        std::vector<double> vector = axis(0);
        vector[0] = cosine;
        vector[1] = std::sqrt(1 - cosine * cosine);
        return vector;
    }

    static std::vector<double> axis(size_t index) {
        std::vector<double> vector(dimension, 0.0);
        vector[index] = 1.0;
        return vector;
    }

    void add(std::vector<double> unit) { units_.push_back(std::move(unit)); }
    const std::vector<double>& unit(size_t speaker) const { return units_[speaker]; }
    size_t count() const { return units_.size(); }

    /// An embedding of `speaker` at distance about `noise` from its unit vector, renormalised.
    std::vector<double> embedding(size_t speaker, double noise) {
        std::vector<double> direction(dimension);
        double norm = 0;
        for (auto& value : direction) {
            value = normal_(generator_);
            norm += value * value;
        }
        std::vector<double> result = units_[speaker];
        double length = 0;
        for (size_t d = 0; d < dimension; ++d) {
            result[d] += noise * direction[d] / std::sqrt(norm);
            length += result[d] * result[d];
        }
        for (auto& value : result) value /= std::sqrt(length);
        return result;
    }

    /// One embedding per label, in order.
    std::vector<std::vector<double>> embeddings(const std::vector<int64_t>& speakers, double noise) {
        std::vector<std::vector<double>> rows;
        for (int64_t speaker : speakers) rows.push_back(embedding(static_cast<size_t>(speaker), noise));
        return rows;
    }

    static std::vector<double> rho(const std::vector<double>& embedding) {
        std::vector<double> result(embedding.begin(), embedding.begin() + 128);
        for (auto& value : result) value *= rhoScale;
        return result;
    }

    static std::vector<std::vector<double>> rho(const std::vector<std::vector<double>>& embeddings) {
        std::vector<std::vector<double>> rows;
        for (const auto& embedding : embeddings) rows.push_back(rho(embedding));
        return rows;
    }

    /// The timed embedding of row `index` in window index / 3, local speaker index % 3.
    static TimedEmbedding timed(const std::vector<double>& embedding, int64_t index) {
        TimedEmbedding timed;
        timed.chunkIndex = index / 3;
        timed.speakerIndex = index % 3;
        timed.startFrame = 10 * (index % 3);
        timed.endFrame = timed.startFrame + 25;
        timed.frameWeights = std::vector<float>(589, 0.5f);
        timed.startTime = 2.0 * static_cast<double>(timed.chunkIndex) + 0.1 * static_cast<double>(timed.startFrame);
        timed.endTime = timed.startTime + 1.7;
        timed.embedding256.assign(embedding.begin(), embedding.end());
        timed.rho128 = rho(embedding);
        return timed;
    }

    /// Labels with `counts[k]` rows of speaker k, interleaved in a fixed shuffled order.
    static std::vector<int64_t> shuffledLabels(const std::vector<size_t>& counts, uint64_t seed) {
        std::vector<int64_t> labels;
        for (size_t k = 0; k < counts.size(); ++k) labels.insert(labels.end(), counts[k], static_cast<int64_t>(k));
        std::mt19937_64 generator(seed);
        std::shuffle(labels.begin(), labels.end(), generator);
        return labels;
    }

private:
    std::vector<std::vector<double>> units_;
    std::mt19937_64 generator_{15};
    std::normal_distribution<double> normal_;
};

/// Labels renumbered by first appearance.
inline std::vector<int64_t> byFirstAppearance(const std::vector<int64_t>& labels) {
    std::vector<int64_t> seen;
    std::vector<int64_t> result;
    for (int64_t label : labels) {
        auto found = std::find(seen.begin(), seen.end(), label);
        if (found == seen.end()) {
            seen.push_back(label);
            found = seen.end() - 1;
        }
        result.push_back(found - seen.begin());
    }
    return result;
}

}  // namespace tessaphone::testing
