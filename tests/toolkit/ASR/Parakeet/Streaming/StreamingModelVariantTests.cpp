// The catalogue of streaming set-ups: identifiers, names, families, repositories, family
// parameters, and the recognizer each variant creates.

#include <gtest/gtest.h>

#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace tessaphone {
namespace {

using enum StreamingModelVariant;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

// This is one row of the expected catalogue. Each streaming family fills exactly one of eou,
// nemotron or chunkAndRight, and the offline unified variant fills none. chunkAndRight holds the
// unified chunk and right-context lengths in frames.
struct Expected {
    StreamingModelVariant variant;
    std::string_view rawValue;
    std::string_view displayName;
    StreamingEngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::optional<std::pair<int64_t, int64_t>> chunkAndRight;
};

// The rows are in the same order as allCases reports the enum cases, because the test below pairs
// them by index. A new variant needs a row at the matching position.
const std::vector<Expected>& table() {
    using F = StreamingEngineFamily;
    // The unified rows share one repository and differ only in frames. 13+13 gives 26 × 80 ms =
    // 2080 ms, 7+1 gives 640 ms, and 2+2 gives 320 ms.
    static const std::vector<Expected> rows = {
        {parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160,
         StreamingChunkSize::ms160, std::nullopt, std::nullopt},
        {parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320,
         StreamingChunkSize::ms320, std::nullopt, std::nullopt},
        {parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou,
         Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
        {nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240,
         std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
        {nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120,
         std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
        {nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560,
         std::nullopt, NemotronChunkSize::ms560, std::nullopt},
        {parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<int64_t, int64_t>{13, 13}},
        {parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<int64_t, int64_t>{7, 7}},
        {parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<int64_t, int64_t>{2, 2}},
        {parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<int64_t, int64_t>{7, 1}},
        {parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
         F::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
    };
    return rows;
}

TEST(StreamingModelVariantTest, EveryVariantHasItsTableValues) {
    const auto cases = platform::allCases<StreamingModelVariant>();
    // The size check catches a variant added to the enum without a row here.
    ASSERT_EQ(cases.size(), table().size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& row = table()[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(cases[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.rawValue);
        // fromRawValue must invert rawValue for every case.
        EXPECT_EQ(platform::fromRawValue<StreamingModelVariant>(row.rawValue), row.variant);
        EXPECT_EQ(displayName(row.variant), row.displayName);
        EXPECT_EQ(engineFamily(row.variant), row.family);
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(eouChunkSize(row.variant), row.eou);
        EXPECT_EQ(nemotronChunkSize(row.variant), row.nemotron);
        const auto config = unifiedConfig(row.variant);
        ASSERT_EQ(config.has_value(), row.chunkAndRight.has_value());
        if (!config) continue;
        EXPECT_EQ(config->chunkFrames(), row.chunkAndRight->first);
        EXPECT_EQ(config->rightFrames(), row.chunkAndRight->second);
        // Every streaming unified variant is expected to share this left context and model
        // geometry, differing only in chunk and right frames.
        EXPECT_EQ(config->leftFrames(), 70);
        EXPECT_EQ(config->family(), UnifiedModelFamily::parakeetEnglish());
        EXPECT_EQ(config->sampleRate(), 16000);
        EXPECT_EQ(config->frameSamples(), 1280);
        EXPECT_EQ(config->melFeatures(), 128);
        EXPECT_EQ(config->decoderLayers(), 2);
        EXPECT_EQ(config->decoderHidden(), 640);
        EXPECT_EQ(config->blankIdx(), 1024);
        EXPECT_EQ(config->maxSymbolsPerFrame(), 10);
        EXPECT_TRUE(config->seamTimingRealignment());
        // The latency in the name is (chunk + right) × 80 ms.
        EXPECT_NE(row.displayName.find("(" + std::to_string(config->latencyMs()) + "ms)"), std::string_view::npos);
    }
}

// Parsing is exact, so family names, other capitalisation, trailing spaces and the empty string
// all fail to name a variant.
TEST(StreamingModelVariantTest, IdentifiersAreExact) {
    for (const std::string_view text : {"parakeet-unified", "nemotron", "Nemotron-560ms", "nemotron-560ms ", ""})
        EXPECT_FALSE(platform::fromRawValue<StreamingModelVariant>(text)) << text;
    // Family identifiers round-trip through their own enum, separately from variant identifiers.
    for (const auto family :
         {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron, StreamingEngineFamily::parakeetUnified})
        EXPECT_EQ(platform::fromRawValue<StreamingEngineFamily>(rawValue(family)), family);
    // parakeet-unified is a family identifier, which is why it was refused as a variant above.
    EXPECT_EQ(rawValue(StreamingEngineFamily::parakeetUnified), "parakeet-unified");
}

// Each variant is built without a configuration. The test checks that the factory picks the
// concrete class for its family and that nothing is transcribed yet.
TEST(StreamingModelVariantTest, CreatesTheFamilysRecognizerUnloaded) {
    for (const auto variant : platform::allCases<StreamingModelVariant>()) {
        SCOPED_TRACE(rawValue(variant));
        const auto manager = createManager(variant);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->getPartialTranscript(), "");
        // The dynamic_cast to the family's type confirms the concrete class. ASSERT ends the case
        // before a null pointer is used.
        switch (engineFamily(variant)) {
            case StreamingEngineFamily::parakeetEou: {
                const auto* eou = dynamic_cast<StreamingEouAsrManager*>(manager.get());
                ASSERT_NE(eou, nullptr);
                EXPECT_EQ(eou->chunkSize(), eouChunkSize(variant));
                // The EOU recognizer starts with a 1280 ms debounce and debug features off,
                // whatever its chunk size.
                EXPECT_EQ(eou->eouDebounceMs(), 1280);
                EXPECT_FALSE(eou->debugFeatures());
                // Without a configuration the recognizer gets the platform's default one.
                EXPECT_EQ(eou->configuration().computeUnits, MLComputeUnits::all);
                break;
            }
            case StreamingEngineFamily::nemotron: {
                const auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(manager.get());
                ASSERT_NE(nemotron, nullptr);
                EXPECT_EQ(nemotron->requestedChunkSize(), nemotronChunkSize(variant));
                EXPECT_EQ(nemotron->mlConfiguration().computeUnits, MLComputeUnits::all);
                // The recognizer names itself from its loaded model: the 2240 ms defaults until then.
                EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (2240ms)");
                break;
            }
            case StreamingEngineFamily::parakeetUnified: {
                EXPECT_EQ(manager->displayName(), displayName(variant));
                // Streaming unified variants have a config and yield the streaming manager. The
                // offline 15 s variant has none and yields the non-streaming manager, which still
                // carries a 13+13 frame config.
                if (const auto config = unifiedConfig(variant)) {
                    const auto* streaming = dynamic_cast<StreamingUnifiedAsrManager*>(manager.get());
                    ASSERT_NE(streaming, nullptr);
                    EXPECT_EQ(streaming->config().chunkFrames(), config->chunkFrames());
                    EXPECT_EQ(streaming->config().rightFrames(), config->rightFrames());
                    // Both kinds of unified manager are expected to default to the int8 encoder.
                    EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
                    EXPECT_EQ(streaming->mlConfiguration().computeUnits, MLComputeUnits::all);
                } else {
                    const auto* offline = dynamic_cast<UnifiedAsrManager*>(manager.get());
                    ASSERT_NE(offline, nullptr);
                    EXPECT_EQ(offline->config().chunkFrames(), 13);
                    EXPECT_EQ(offline->config().rightFrames(), 13);
                    EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
                    EXPECT_EQ(offline->mlConfiguration().computeUnits, MLComputeUnits::all);
                }
                break;
            }
        }
    }
}

// Given an explicit configuration, one variant per family, plus the offline unified one, must keep
// cpuOnly instead of the default.
TEST(StreamingModelVariantTest, PassesAGivenConfigurationToEveryRecognizer) {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    for (const auto variant : {parakeetEou320ms, nemotron560ms, parakeetUnified640ms, parakeetUnifiedOffline15s}) {
        SCOPED_TRACE(rawValue(variant));
        const auto manager = createManager(variant, configuration);
        // Starting from all means the final check fails for a manager of none of the four types,
        // or for one that ignored the configuration.
        MLComputeUnits units = MLComputeUnits::all;
        if (const auto* eou = dynamic_cast<StreamingEouAsrManager*>(manager.get()))
            units = eou->configuration().computeUnits;
        else if (const auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(manager.get()))
            units = nemotron->mlConfiguration().computeUnits;
        else if (const auto* streaming = dynamic_cast<StreamingUnifiedAsrManager*>(manager.get()))
            units = streaming->mlConfiguration().computeUnits;
        else if (const auto* offline = dynamic_cast<UnifiedAsrManager*>(manager.get()))
            units = offline->mlConfiguration().computeUnits;
        EXPECT_EQ(units, MLComputeUnits::cpuOnly);
    }
}

}  // namespace
}  // namespace tessaphone
