// The recognizers' tests on their tone models, run again in a child held to the AVX2 paths: on a
// processor with AVX-512 they show what one without it gives (the order of every product's
// additions follows the vector width).
#include <gtest/gtest.h>

#include "tests/support/VectorLevelChild.hpp"

namespace {

using tessaphone::testing::Avx2ChildCase;

class RecognizersAtAvx2 : public ::testing::TestWithParam<Avx2ChildCase> {};

TEST_P(RecognizersAtAvx2, PassTheirTestsInAChild) {
    tessaphone::testing::expectGroupPassesAtAvx2(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Families, RecognizersAtAvx2,
    ::testing::Values(
        Avx2ChildCase{"Parakeet",
                      "AsrManagerEndToEndTest.*:SlidingWindowAsrManagerTest.*:CtcKeywordSpotterAudioTests.*"},
        Avx2ChildCase{
            "Streaming",
            "StreamingEouAsrManagerTest.*:ChunkSizes/StreamingNemotronEndToEndTest.*:"
            "Paths/MultilingualPathTest.*:UnifiedAsrManagerEndToEndTest.*:StreamingUnifiedAsrManagerTest.*"},
        Avx2ChildCase{
            "Offline",
            "CanaryEndToEndTest.*:ParaformerEndToEndTest.*:SenseVoiceModelsTest.*:CoherePipelineLocalTest.*:"
            "TranscribeLiteTest.*"}),
    tessaphone::testing::avx2ChildCaseName);

}  // namespace
