/*
 * Tests OfflineDiarizerConfig. validate() runs against a table of single changes, each with its
 * expected error kind and exact message, where an empty message means the configuration must pass.
 * Other tests cover the default preset and its derived window and step sample counts, including
 * clamping for extreme values, and fromFlatSettings placing positional values into the nested
 * sections. They also cover withSpeakers replacing the speaker-count fields, the
 * OfflineDiarizationError descriptions, and VBxOutput's active and assigned cluster counts. Each
 * validation case starts from a default-constructed config, so only its own change differs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/VBxOutput.hpp"

namespace tessaphone {
namespace {

using Kind = OfflineDiarizationError::Kind;

struct ValidationCase {
    const char* name;
    std::function<void(OfflineDiarizerConfig&)> change;
    // Checked only when the message is non-empty.
    Kind kind;
    const char* message;  // empty: the configuration passes
};

TEST(OfflineDiarizerConfigTest, ValidationRulesAndTheirMessagesInOrder) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Inclusive upper bounds let threshold 2, step ratio 1 and equal onset and offset pass. Three
    // values overflow into one message: an infinite window, a window of 1e300 and the largest
    // sample rate. The two-fault cases fix the check order: window size before segmentation batch
    // size, and embedding batch size before minimum gap. Numbers print with at least one decimal,
    // such as 0.0 and 2.0, and NaN prints as nan.
    const std::vector<ValidationCase> cases = {
        {"defaults", [](auto&) {}, Kind::invalidConfiguration, ""},
        {"threshold 2", [](auto& c) { c.clustering.threshold = 2; }, Kind::invalidConfiguration, ""},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold NaN", [](auto& c) { c.clustering.threshold = std::nan(""); }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"Fb 2 negative Fa", [](auto& c) { c.setFa(-0.07); c.setFb(2); }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=-0.07, Fb=2.0)"},
        {"window 0", [](auto& c) { c.setWindowDuration(0); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"rate 0", [](auto& c) { c.setSampleRate(0); }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step 1", [](auto& c) { c.setSegmentationStepRatio(1); }, Kind::invalidConfiguration, ""},
        {"step 1.5", [](auto& c) { c.setSegmentationStepRatio(1.5); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"window infinite", [=](auto& c) { c.setWindowDuration(infinity); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation window too large"},
        {"window 1e300", [](auto& c) { c.setWindowDuration(1e300); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation window too large"},
        {"rate huge", [](auto& c) { c.setSampleRate(std::numeric_limits<int64_t>::max()); },
         Kind::invalidConfiguration, "Invalid configuration: segmentation window too large"},
        {"window too large before batch", [](auto& c) { c.setWindowDuration(1e300); c.segmentation.batchSize = 0; },
         Kind::invalidConfiguration, "Invalid configuration: segmentation window too large"},
        {"segmentation batch 33", [](auto& c) { c.segmentation.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch "
         "range), got 33"},
        {"embedding batch 0", [](auto& c) { c.setEmbeddingBatchSize(0); }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"embedding batch 33", [](auto& c) { c.setEmbeddingBatchSize(33); }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"iterations 0", [](auto& c) { c.setMaxVBxIterations(0); }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](auto& c) { c.setConvergenceTolerance(0); }, Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"minimum segment", [](auto& c) { c.setMinSegmentDuration(-1); }, Kind::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"minimum gap", [](auto& c) { c.setMinGapDuration(-0.1); }, Kind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"zero-vote minimum", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -2; }, Kind::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -2.0"},
        {"minimum on", [](auto& c) { c.setSegmentationMinDurationOn(-1); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"minimum off", [](auto& c) { c.setSegmentationMinDurationOff(-1); }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset 1.5", [](auto& c) { c.setSpeechOnsetThreshold(1.5f); }, Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset above onset", [](auto& c) { c.setSpeechOffsetThreshold(0.6f); }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"offset below zero", [](auto& c) { c.setSpeechOffsetThreshold(-0.07f); }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got -0.07"},
        {"equal thresholds", [](auto& c) { c.setSpeechOnsetThreshold(0.3f); c.setSpeechOffsetThreshold(0.3f); },
         Kind::invalidConfiguration, ""},
        {"two faults report the earlier", [](auto& c) { c.setMinGapDuration(-1); c.setEmbeddingBatchSize(0); },
         Kind::invalidBatchSize, "Invalid batch size: embeddingBatchSize must be > 0"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OfflineDiarizerConfig config;
        testCase.change(config);
        // An empty message marks a case that must validate without throwing.
        if (std::string(testCase.message).empty()) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        try {
            config.validate();
            // Reached only when validate() returned; an exception of another type escapes the
            // catch and fails the test through gtest.
            ADD_FAILURE() << "validation passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), testCase.kind);
            EXPECT_STREQ(error.what(), testCase.message);
        }
    }
}

TEST(OfflineDiarizerConfigTest, PresetsFlatSettingsAndDerivedSampleCounts) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(config.validate());
    // At the 16000 Hz rate implied below (0.0004 s is 6.4 samples), a 10 s window is 160000
    // samples and a 0.2 step ratio gives 32000.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config.segmentation, OfflineDiarizerConfig::Segmentation::community());
    EXPECT_EQ(config.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled());
    EXPECT_FALSE(config.exportSettings.embeddingsPath);

    // A step ratio small enough to truncate to no sample still hops by one.
    OfflineDiarizerConfig tiny;
    // The step truncates to zero samples and is raised to one.
    tiny.setSegmentationStepRatio(1e-9);
    EXPECT_EQ(tiny.samplesPerStep(), 1);
    tiny.setWindowDuration(0.0004);  // 6.4 samples
    // 6.4 samples truncate to 6.
    EXPECT_EQ(tiny.samplesPerWindow(), 6);

    // Values that validation refuses still give defined counts.
    OfflineDiarizerConfig huge;
    huge.setWindowDuration(std::numeric_limits<double>::infinity());
    // An infinite window clamps to 2^62 samples instead of overflowing.
    EXPECT_EQ(huge.samplesPerWindow(), int64_t{1} << 62);
    huge.setWindowDuration(std::nan(""));
    // NaN gives a window of 0 and the step still falls back to 1.
    EXPECT_EQ(huge.samplesPerWindow(), 0);
    EXPECT_EQ(huge.samplesPerStep(), 1);

    // A 5 s window at 8000 Hz gives 40000 samples, and a step ratio of 0.5 gives 20000.
    const auto flat = OfflineDiarizerConfig::fromFlatSettings(
        0.7, 0.1, 0.9, 5.0, 8000, 0.5, 16, false, OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f),
        0.5, 0.2, false, 0.6f, 0.4f, 0.1, 0.2, 10, 0.001, "/tmp/out.json");
    EXPECT_EQ(flat.clustering.threshold, 0.7);
    EXPECT_EQ(flat.Fa(), 0.1);
    EXPECT_EQ(flat.Fb(), 0.9);
    EXPECT_EQ(flat.samplesPerWindow(), 40000);
    EXPECT_EQ(flat.samplesPerStep(), 20000);
    EXPECT_EQ(flat.embedding.batchSize, 16);
    EXPECT_FALSE(flat.embedding.excludeOverlap);
    EXPECT_EQ(flat.embedding.skipStrategy, OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_EQ(flat.embedding.minSegmentDurationSeconds, 0.5);
    EXPECT_EQ(flat.postProcessing.minGapDurationSeconds, 0.2);
    EXPECT_FALSE(flat.postProcessing.exclusiveSegments);
    EXPECT_EQ(flat.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_EQ(flat.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_EQ(flat.segmentation.minDurationOn, 0.1);
    EXPECT_EQ(flat.segmentation.minDurationOff, 0.2);
    EXPECT_EQ(flat.vbx.maxIterations, 10);
    EXPECT_EQ(flat.vbx.convergenceTolerance, 0.001);
    EXPECT_EQ(flat.embeddingExportPath(), "/tmp/out.json");
    // Settings without a positional argument keep their defaults: segmentation batch 32,
    // constrained assignment on and zero-vote re-embedding disabled.
    EXPECT_EQ(flat.segmentation.batchSize, 32);
    EXPECT_TRUE(flat.clustering.constrainedAssignment);
    EXPECT_EQ(flat.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled());
}

TEST(OfflineDiarizerConfigTest, WithSpeakersReplacesTheSpeakerCountFields) {
    // The two-argument form sets both bounds and leaves the exact count empty.
    const auto bounded = OfflineDiarizerConfig{}.withSpeakers(int64_t{2}, int64_t{5});
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);
    EXPECT_FALSE(bounded.clustering.numSpeakers);

    // The one-argument form sets the exact count and clears both bounds.
    const auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);

    const auto cleared = exact.withSpeakers(std::nullopt, std::nullopt);
    // Clearing everything returns the clustering section to the community preset that a default
    // config carries.
    EXPECT_EQ(cleared.clustering, OfflineDiarizerConfig::Clustering::community());
}

// Each factory prefixes its detail with a fixed phrase for its kind.
TEST(OfflineDiarizerConfigTest, ErrorDescriptions) {
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("offline-diarizer").what(), "Model not loaded: offline-diarizer");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("x").what(), "Failed to export data: x");
    EXPECT_STREQ(OfflineDiarizationError::invalidSpan("x").what(), "Invalid span: x");
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
}

TEST(VBxOutputTest, ActiveAndAssignedClusterCounts) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> gamma;
        std::vector<double> pi;
        int64_t numClusters;
        int64_t active;
        int64_t assigned;
    };
    // Active counts weights above a small epsilon, falling back to numClusters when there are no
    // weights. Assigned counts the distinct largest-entry indices of the rows, with ties going to
    // the lower index, and falls back to the active count when no row votes. The tie case gives
    // votes 0 and 1, so two clusters.
    const std::vector<Case> cases = {
        {"rows all prefer 0", {{0.9, 0.05, 0.05}, {0.6, 0.3, 0.1}}, {0.5, 0.3, 0.2}, 3, 3, 1},
        {"ties go to the first index", {{0.5, 0.5}, {0.2, 0.8}}, {0.5, 0.5}, 2, 2, 2},
        {"weights at the epsilon are inactive", {}, {0.5, 1e-7, 1e-8, 0.5}, 4, 2, 2},
        {"empty rows vote for nothing", {{}, {}}, {0.4, 0.6}, 2, 2, 2},
        {"nothing but the count", {}, {}, 7, 7, 7},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        VBxOutput output;
        output.gamma = testCase.gamma;
        output.pi = testCase.pi;
        output.numClusters = testCase.numClusters;
        EXPECT_EQ(output.activeClusterCount(), testCase.active);
        EXPECT_EQ(output.assignedClusterCount(), testCase.assigned);
    }
}

}  // namespace
}  // namespace tessaphone
