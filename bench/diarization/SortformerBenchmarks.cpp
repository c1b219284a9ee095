// The Sortformer diarizers with stand-in models of realistic cost and random weights (18 layers of
// width 512 over the packed cache, FIFO and chunk frames: 242 rows for the fast streaming values; the
// offline model over its 384-frame windows), on noise, so that the log-mel front end, the model and
// the cache bookkeeping all run as in use.

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"

namespace {

using namespace tessaphone;

constexpr double streamSeconds = 9.6;
constexpr double offlineSeconds = 60.0;

struct StandIns {
    testing::TemporaryDirectory folder;
    std::filesystem::path streaming = folder / "Sortformer_v2.1.mlmodelc";
    std::filesystem::path offline = folder / "SortformerOffline_v2.1.mlmodelc";
    StandIns() {
        testing::writeSortformerStandInModel(streaming, {});
        testing::writeOfflineSortformerStandInModel(offline);
    }
};

const StandIns& standIns() {
    static const StandIns models;
    return models;
}

std::vector<float> noise(double seconds) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (auto& sample : samples)
        sample = normal(random);
    return samples;
}

void BM_SortformerStream(benchmark::State& state) {
    const auto config = SortformerConfig::fastV2_1();
    SortformerDiarizer diarizer(config);
    diarizer.initialize(SortformerModels(config, platform::ml::MLModel::load(standIns().streaming, {}), 0));
    const auto audio = noise(streamSeconds);
    // Pieces of one chunk core (0.48 s), as a live caller would give them.
    const size_t piece = 7680;
    for (auto _ : state) {
        diarizer.reset();
        for (size_t offset = 0; offset < audio.size(); offset += piece)
            diarizer.process(
                std::span<const float>(audio).subspan(offset, std::min(piece, audio.size() - offset)),
                std::nullopt);
        diarizer.finalizeSession();
    }
}
BENCHMARK(BM_SortformerStream)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SortformerOffline(benchmark::State& state) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(standIns().offline, platform::ml::MLComputeUnits::cpuOnly);
    const auto audio = noise(offlineSeconds);
    for (auto _ : state)
        benchmark::DoNotOptimize(diarizer.processComplete(audio));
}
BENCHMARK(BM_SortformerOffline)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool registered = [] {
    using tessaphone::bench::Figure;
    using tessaphone::bench::Measurements;
    tessaphone::bench::addRunFigure("sortformer_stream_realtime_factor", "BM_SortformerStream/iterations:2",
                                    "x", [](const tessaphone::bench::Measurement& run) {
                                        return streamSeconds / run.realSecondsPerIteration;
                                    });
    tessaphone::bench::addRunFigure("sortformer_offline_realtime_factor", "BM_SortformerOffline/iterations:3",
                                    "x", [](const tessaphone::bench::Measurement& run) {
                                        return offlineSeconds / run.realSecondsPerIteration;
                                    });
    return true;
}();

}  // namespace
