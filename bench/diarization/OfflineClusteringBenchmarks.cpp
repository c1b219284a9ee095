// Clustering of the offline diarizer over long recordings, at the default layout (10 s windows, a
// 2 s hop, 3 local speakers per window).
//
// Headline figures: offline_clustering_ms_per_hour (one hour: 1,800 windows × 3 local speakers =
// 5,400 embeddings around 10 speakers; agglomerative clustering, 20 VBx iterations, the speaker-count
// constraint for 10 speakers and the constrained assignment of every window) and
// centroid_linkage_ms_4h (the linkage alone on 21,600 embeddings of 256 values).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "FastClusterWrapper/CentroidLinkage.h"
#include "bench/support/Figures.hpp"
#include "toolkit/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "toolkit/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "toolkit/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;

// Times the offline diarizer's clustering on generated speaker embeddings: recording builds
// unit-length embeddings grouped around random speaker directions, three distinct speakers per
// window, with scaled 128-value copies as PLDA features. The hour benchmark chains agglomerative
// clustering, VBx refinement, the speaker-count constraint, centroid scoring and per-window
// constrained assignment inside the timed loop, so all of them count. The four-hour benchmark
// times the centroid linkage alone on a flat row-major copy of the embeddings. Both figures
// convert seconds per iteration to milliseconds.
constexpr size_t dimension = 256;
constexpr size_t localSpeakers = 3;

struct Recording {
    Rows embeddings;
    Rows rho;
    std::vector<int64_t> windows;
};

/// `windows` windows of 3 distinct speakers out of `speakers`, each embedding its speaker's random
/// unit direction plus noise, renormalised; PLDA features are the first 128 values scaled up.
Recording recording(size_t windows, size_t speakers) {
    // A fixed seed gives identical embeddings on every run, so timings compare on the same data.
    std::mt19937_64 random(2026);
    std::normal_distribution<double> normal;
    // Each value gets noise scaled by 1/sqrt(256), so the noise vector's expected length is about
    // `noise`, then the vector is renormalised to unit length; base is taken by value, so a centre
    // passed in stays unchanged.
    const auto unit = [&](Rows::value_type base, double noise) {
        double length = 0;
        for (auto& value : base) {
            value += noise * normal(random) / std::sqrt(double(dimension));
            length += value * value;
        }
        for (auto& value : base) value /= std::sqrt(length);
        return base;
    };
    Rows centres;
    // A zero vector plus unit noise, normalised, is a random unit direction.
    for (size_t k = 0; k < speakers; ++k) centres.push_back(unit(std::vector<double>(dimension, 0.0), 1.0));
    Recording result;
    std::uniform_int_distribution<size_t> pick(0, speakers - 1);
    for (size_t window = 0; window < windows; ++window) {
        size_t chosen[localSpeakers];
        for (size_t s = 0; s < localSpeakers; ++s) {
            // Redraws until the speaker differs from those already chosen for this window; this
            // needs at least 3 speakers to terminate.
            do chosen[s] = pick(random);
            while (std::find(chosen, chosen + s, chosen[s]) != chosen + s);
            auto embedding = unit(centres[chosen[s]], 0.5);
            // PLDA features are the first 128 of the 256 values, each times 20.
            std::vector<double> rho(embedding.begin(), embedding.begin() + 128);
            for (auto& value : rho) value *= 20.0;
            result.embeddings.push_back(std::move(embedding));
            result.rho.push_back(std::move(rho));
            result.windows.push_back(static_cast<int64_t>(window));
        }
    }
    return result;
}

void BM_OfflineClusteringHour(benchmark::State& state) {
    const Recording hour = recording(1800, 10);
    tessaphone::OfflineDiarizerConfig config;
    config.vbx.convergenceTolerance = 1e-300;  // all 20 iterations
    std::vector<double> psi(128);
    // Psi falls with the dimension: 4 at d = 0 and 4 / 7.35 ≈ 0.54 at d = 127.
    for (size_t d = 0; d < psi.size(); ++d) psi[d] = 4.0 / (1.0 + 0.05 * double(d));
    const tessaphone::AHCClustering ahc{tessaphone::AppLogger("OfflineAHC"), {}};
    const tessaphone::VBxClustering vbx{config, psi, tessaphone::AppLogger("OfflineVBx"), {}};
    int64_t clusters = 0;
    for (auto _ : state) {
        const auto labels = ahc.cluster(hour.embeddings, config.clustering.threshold);
        auto output = vbx.refine(hour.rho, labels);
        const auto constraints =
            tessaphone::SpeakerCountConstraints::resolve(static_cast<int64_t>(hour.embeddings.size()), 10, {}, {});
        output = tessaphone::VBxClustering::applyConstraints(output, hour.embeddings, constraints);
        // Centroids of the hard labels, then each window's speakers matched to distinct clusters.
        const auto& hard = output.hardClusters.front();
        // The cluster count is the largest hard label plus one; e.g. labels {0, 3} give 4
        // centroids, two of them summed from no rows.
        const int64_t count = *std::max_element(hard.begin(), hard.end()) + 1;
        Rows centroids(static_cast<size_t>(count), std::vector<double>(dimension, 0.0));
        for (size_t r = 0; r < hard.size(); ++r)
            for (size_t d = 0; d < dimension; ++d) centroids[static_cast<size_t>(hard[r])][d] += hour.embeddings[r][d];
        for (auto& centroid : centroids) {
            double length = 0;
            for (double value : centroid) length += value * value;
            // The 1e-300 floor keeps a centroid with no rows from dividing by zero; it stays all
            // zeros.
            for (double& value : centroid) value /= std::sqrt(std::max(length, 1e-300));
        }
        // Scores are cosine similarities, as every embedding and every non-empty centroid has unit
        // length.
        Rows scores(hour.embeddings.size(), std::vector<double>(centroids.size()));
        for (size_t r = 0; r < scores.size(); ++r)
            for (size_t c = 0; c < centroids.size(); ++c) {
                double dot = 0;
                for (size_t d = 0; d < dimension; ++d) dot += hour.embeddings[r][d] * centroids[c][d];
                scores[r][c] = dot;
            }
        // hour.windows gives each row's window, three consecutive rows sharing one index.
        const auto assigned = tessaphone::ConstrainedClusterAssignment::assign(scores, hour.windows);
        benchmark::DoNotOptimize(assigned.data());
        clusters = count;
    }
    state.counters["clusters"] = static_cast<double>(clusters);
    state.counters["embeddings"] = static_cast<double>(hour.embeddings.size());
}
BENCHMARK(BM_OfflineClusteringHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CentroidLinkageFourHours(benchmark::State& state) {
    const Recording fourHours = recording(7200, 10);
    const size_t n = fourHours.embeddings.size();
    std::vector<double> data;
    data.reserve(n * dimension);
    for (const auto& row : fourHours.embeddings) data.insert(data.end(), row.begin(), row.end());
    // Room for n − 1 merges of four values each, one merge per step of the linkage over n points.
    std::vector<double> out(4 * (n - 1));
    for (auto _ : state) {
        const uint32_t status = fastcluster_compute_centroid_linkage(data.data(), n, dimension, out.data(), out.size());
        // A non-zero status marks the run as an error rather than reporting its time.
        if (status != 0) state.SkipWithError("linkage failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["points"] = static_cast<double>(n);
}
BENCHMARK(BM_CentroidLinkageFourHours)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool registered = [] {
    using tessaphone::bench::Figure;
    using tessaphone::bench::Measurements;
    // The names include the iterations suffix that fixed-iteration benchmarks get, so they must
    // change along with Iterations().
    tessaphone::bench::addRunFigure(
        "offline_clustering_ms_per_hour", "BM_OfflineClusteringHour/iterations:3", "ms",
        [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1e3; });
    tessaphone::bench::addRunFigure(
        "centroid_linkage_ms_4h", "BM_CentroidLinkageFourHours/iterations:1", "ms",
        [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1e3; });
    return true;
}();

}  // namespace
