// Timeline intake and the diarization error rate over an hour of audio.
//
// Headline figures: timeline_ns_per_frame (one hour of 4-slot predictions at 0.08 s frames fed in
// chunks of 6 finalized and 7 tentative frames, per finalized frame, all slots) and
// der_ms_per_audio_hour (the error rate of an hour with 4 reference and 4 hypothesis speakers at a
// 10 ms step).

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

#include "bench/support/Figures.hpp"
#include "toolkit/Diarizer/DiarizationDER.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace {

constexpr int64_t slots = 4;
constexpr int64_t hourFrames = 45'000;  // 3600 s at 0.08 s
constexpr int64_t finalizedPerChunk = 6;
constexpr int64_t tentativePerChunk = 7;

/// Conversation-like activity: each slot alternates turns of speech and silence of 0.5 to 8
/// seconds, with noisy probabilities.
std::vector<float> hourOfPredictions() {
    std::mt19937 random(42);
    std::uniform_int_distribution<int64_t> turn(6, 100);
    std::uniform_real_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> values(static_cast<size_t>((hourFrames + tentativePerChunk) * slots));
    for (int64_t slot = 0; slot < slots; ++slot) {
        bool speaking = slot == 0;
        int64_t left = turn(random);
        for (int64_t frame = 0; frame < hourFrames + tentativePerChunk; ++frame) {
            if (--left == 0) {
                speaking = !speaking;
                left = turn(random);
            }
            values[static_cast<size_t>(frame * slots + slot)] = speaking ? 1.0f - noise(random) : noise(random);
        }
    }
    return values;
}

void BM_TimelineIntake(benchmark::State& state) {
    const auto values = hourOfPredictions();
    for (auto _ : state) {
        tessaphone::DiarizerTimeline timeline(tessaphone::DiarizerTimelineConfig::sortformerDefault());
        for (int64_t frame = 0; frame + finalizedPerChunk <= hourFrames; frame += finalizedPerChunk) {
            const std::span<const float> finalized(values.data() + frame * slots, finalizedPerChunk * slots);
            const std::span<const float> tentative(values.data() + (frame + finalizedPerChunk) * slots,
                                                   tentativePerChunk * slots);
            benchmark::DoNotOptimize(timeline.addPredictions(finalized, tentative));
        }
        timeline.finalize();
        benchmark::DoNotOptimize(timeline.numFinalizedFrames());
    }
    state.counters["frames"] = static_cast<double>(hourFrames);
}
BENCHMARK(BM_TimelineIntake)->Unit(benchmark::kMillisecond);

/// Turns of 1 to 20 seconds, each given to one of four speakers; the hypothesis moves every
/// boundary by up to half a second and now and then names the wrong speaker.
void hourOfSegments(std::vector<tessaphone::DERSpeakerSegment>& ref, std::vector<tessaphone::DERSpeakerSegment>& hyp) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> length(1.0, 20.0);
    std::uniform_real_distribution<double> shift(-0.5, 0.5);
    std::uniform_int_distribution<int> speaker(0, 3);
    const char* refLabels[] = {"A", "B", "C", "D"};
    const char* hypLabels[] = {"s2", "s0", "s3", "s1"};
    for (double start = 0; start < 3600;) {
        const double end = std::min(3600.0, start + length(random));
        const int who = speaker(random);
        ref.push_back({refLabels[who], start, end});
        const int guessed = random() % 10 == 0 ? speaker(random) : who;
        hyp.push_back({hypLabels[guessed], std::max(0.0, start + shift(random)), end + shift(random)});
        start = end;
    }
}

void BM_DiarizationDER(benchmark::State& state) {
    std::vector<tessaphone::DERSpeakerSegment> ref, hyp;
    hourOfSegments(ref, hyp);
    for (auto _ : state)
        benchmark::DoNotOptimize(tessaphone::DiarizationDER::compute(ref, hyp, 0.01, 0.25));
}
BENCHMARK(BM_DiarizationDER)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    using tessaphone::bench::Figure;
    using tessaphone::bench::Measurements;
    tessaphone::bench::addRunFigure("timeline_ns_per_frame", "BM_TimelineIntake", "ns",
                                    [](const tessaphone::bench::Measurement& intake) {
                                        return intake.realSecondsPerIteration * 1e9 / hourFrames;
                                    });
    tessaphone::bench::addRunFigure(
        "der_ms_per_audio_hour", "BM_DiarizationDER", "ms",
        [](const tessaphone::bench::Measurement& der) { return der.realSecondsPerIteration * 1e3; });
    return true;
}();

}  // namespace
