/*
 * Shared fixtures for the Sortformer tests that run real tone models. A lazily built singleton
 * writes the tone bundles once into a temporary folder that lasts as long as the test program. A
 * wrapping engine throws on one chosen prediction, so tests can load a bundle that fails once and
 * then recovers. The remaining helpers turn tone bursts and a DiarizerTimeline into labelled
 * segments, compare them on the 0.08 s frame grid and score them by DER.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/DiarizationDER.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone::sortformer_test {

/// The tone bundles, written once per test program.
class ToneBundles {
public:
    static const ToneBundles& shared() {
        // A function-local static is built on first use, so the bundles are written once and the
        // folder lives until the program exits.
        static const ToneBundles bundles;
        return bundles;
    }
    std::filesystem::path streaming() const { return folder_.path() / "v3/fp16/Sortformer_v2.1.mlmodelc"; }
    std::filesystem::path offline() const {
        return folder_.path() / "v3/fp16/SortformerOffline_v2.1.mlmodelc";
    }
    const std::filesystem::path& root() const { return folder_.path(); }

private:
    // Writing the model set in the constructor means every path accessor points at files that
    // already exist.
    ToneBundles() { testing::writeSortformerToneModelSet(folder_.path()); }
    testing::TemporaryDirectory folder_;
};

inline std::shared_ptr<platform::ml::MLModel> loadBundle(const std::filesystem::path& bundle) {
    return platform::ml::MLModel::load(bundle, {});
}

/// A model run by the interpreter whose prediction number `failOn` (counted from 1) throws once: a
/// model that fails transiently.
class FailingOnceEngine final : public platform::ml::ModelEngine {
public:
    FailingOnceEngine(std::unique_ptr<platform::ml::ModelEngine> inner,
                      std::shared_ptr<std::atomic<int>> calls, int failOn)
        : inner_(std::move(inner)), calls_(std::move(calls)), failOn_(failOn) {}
    const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
    std::vector<platform::ml::EngineOutput> predict(
        std::span<const platform::ml::EngineInput> inputs,
        std::span<const platform::ml::EngineState> states) const override {
        // The counter is pre-incremented, so calls count from 1; only the call whose count equals
        // failOn throws, and the counter keeps rising afterwards, so later calls go through.
        if (++*calls_ == failOn_) throw platform::ml::MLModelError::internal("scripted failure");
        return inner_->predict(inputs, states);
    }

private:
    std::unique_ptr<platform::ml::ModelEngine> inner_;
    // Shared with the factory, so all engines that one load creates add to the same count.
    std::shared_ptr<std::atomic<int>> calls_;
    int failOn_;
};

/// The bundle loaded so that its prediction number `failOn` fails once.
inline std::shared_ptr<platform::ml::MLModel> loadFailingOnce(const std::filesystem::path& bundle,
                                                              int failOn) {
    const auto calls = std::make_shared<std::atomic<int>>(0);
    // The factory captures one counter for the whole load and wraps each program engine it builds.
    platform::ml::ModelEngineFactory factory = [calls,
                                                failOn](const platform::ml::ModelEngineLoadRequest& request) {
        return std::unique_ptr<platform::ml::ModelEngine>(
            new FailingOnceEngine(platform::ml::makeProgramEngine(request), calls, failOn));
    };
    return platform::ml::MLModel::load(bundle, {}, factory);
}

/// "Speaker k" segments of the bursts (the key band excluded).
inline std::vector<DERSpeakerSegment> reference(const std::vector<testing::SortformerToneBurst>& bursts) {
    std::vector<DERSpeakerSegment> result;
    for (const auto& burst : bursts) {
        // Bursts with speaker index 4 or above belong to the key band and are left out of the
        // reference.
        if (burst.speaker < 4)
            result.push_back(
                {"Speaker " + std::to_string(burst.speaker), burst.startSeconds, burst.endSeconds});
    }
    return result;
}

/// Every segment (finalized and tentative) of every speaker, labelled by slot.
inline std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> result;
    for (const auto& [index, speaker] : timeline.speakers()) {
        // Finalized and tentative segments both count, so the hypothesis covers the whole
        // timeline.
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            for (const auto& segment : list)
                result.push_back({"Speaker " + std::to_string(segment.speakerIndex), segment.startTime(),
                                  segment.endTime()});
        }
    }
    return result;
}

/// Hypothesis segments in the order (slot, start), with times rounded to the 0.08 s grid.
inline std::vector<std::tuple<std::string, int64_t, int64_t>> gridSegments(const DiarizerTimeline& timeline) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> result;
    for (const auto& segment : hypothesis(timeline))
        result.emplace_back(segment.speaker, std::llround(segment.start / 0.08),
                            std::llround(segment.end / 0.08));
    // Tuples sort by label, then start, then end.
    std::sort(result.begin(), result.end());
    return result;
}

// Puts the reference bursts on the same grid and in the same order as the hypothesis overload, so
// the two results can be compared directly.
inline std::vector<std::tuple<std::string, int64_t, int64_t>> gridSegments(
    const std::vector<testing::SortformerToneBurst>& bursts) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> result;
    for (const auto& segment : reference(bursts))
        result.emplace_back(segment.speaker, std::llround(segment.start / 0.08),
                            std::llround(segment.end / 0.08));
    std::sort(result.begin(), result.end());
    return result;
}

/// DER with a 0.08 s step and no collar, "Speaker k" of the hypothesis mapped by overlap.
inline double der(const std::vector<testing::SortformerToneBurst>& bursts, const DiarizerTimeline& timeline) {
    const auto ref = reference(bursts);
    const auto hyp = hypothesis(timeline);
    // Step 0.08 s and collar 0.
    return DiarizationDER::compute(ref, hyp, 0.08, 0).der;
}

}  // namespace tessaphone::sortformer_test
