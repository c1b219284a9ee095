// The Sortformer diarizers with stand-in models of realistic cost and random weights (18 layers of
// width 512 over the packed cache, FIFO and chunk frames: 242 rows for the fast streaming values; the
// offline model over its 384-frame windows), on noise, so that the log-mel front end, the model and
// the cache bookkeeping all run as in use. And the streaming diarizer working through a long buffer
// on the tone model (sortformer_drain_10min_s, sortformer_drain_40min_s and their ratio, about 4
// when the drain is linear, about 16 when it is quadratic).

#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <string>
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

/// The streaming diarizer on the tone model (whose runs cost little, so the buffer handling shows):
/// `minutes` of tone conversation added in one-second pieces without processing (untimed: the
/// features are computed as audio arrives), then one `process()` that works through every pending
/// chunk. Four times the audio should take about four times as long.
void BM_SortformerDrain(benchmark::State& state) {
    static const struct ToneModel {
        testing::TemporaryDirectory folder;
        std::filesystem::path bundle = folder / "Sortformer_v2.1.mlmodelc";
        ToneModel() { testing::writeSortformerToneModel(bundle); }
    } tone;
    const auto config = SortformerConfig::fastV2_1();
    SortformerDiarizer diarizer(config);
    diarizer.initialize(SortformerModels(config, platform::ml::MLModel::load(tone.bundle, {}), 0));
    // A minute of four speakers taking turns of 2.4 s.
    std::vector<testing::SortformerToneBurst> turns;
    for (size_t turn = 0; turn < 25; ++turn)
        turns.push_back({turn % 4, 2.4 * static_cast<double>(turn), 2.4 * static_cast<double>(turn) + 1.92});
    const auto minute = testing::synthesizeSortformerBursts(turns, 60.0);
    int64_t frames = 0;
    for (auto _ : state) {
        diarizer.reset();
        for (int64_t m = 0; m < state.range(0); ++m) {
            for (size_t at = 0; at + 16000 <= minute.size(); at += 16000)
                diarizer.addAudio(std::span<const float>(minute.data() + at, 16000));
        }
        const auto start = std::chrono::steady_clock::now();
        diarizer.process();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        frames = diarizer.numFramesProcessed();
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SortformerDrain)
    ->Arg(10)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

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
    const std::string drain10 = "BM_SortformerDrain/10/iterations:1/manual_time";
    const std::string drain40 = "BM_SortformerDrain/40/iterations:1/manual_time";
    tessaphone::bench::addTimeFigure("sortformer_drain_10min_s", drain10, 1, "s");
    tessaphone::bench::addTimeFigure("sortformer_drain_40min_s", drain40, 1, "s");
    tessaphone::bench::addRatioFigure("sortformer_drain_40_vs_10min_ratio", drain40, drain10);
    return true;
}();

}  // namespace
