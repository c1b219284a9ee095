// The diarizers' tests on their tone models (the offline pipeline's extraction helpers among them),
// run again in a child held to the AVX2 paths: on a processor with AVX-512 they show what one without
// it gives (the order of every product's additions follows the vector width).
#include <gtest/gtest.h>

#include "tests/support/VectorLevelChild.hpp"

namespace {

using tessaphone::testing::Avx2ChildCase;

class SpeakerModelsAtAvx2 : public ::testing::TestWithParam<Avx2ChildCase> {};

TEST_P(SpeakerModelsAtAvx2, PassTheirTestsInAChild) {
    tessaphone::testing::expectGroupPassesAtAvx2(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Families, SpeakerModelsAtAvx2,
    ::testing::Values(
        Avx2ChildCase{"Offline",
                      "PLDA*:OfflineEmbeddingExtractorTest.*:OfflineDiarizerEndToEndTest.*:"
                      "OfflineDiarizerManagerEndToEndTest.*"},
        Avx2ChildCase{
            "Streaming",
            "DiarizerEndToEndTest.*:SortformerDiarizerTest.*:LSEENDEndToEndTest.*:Nemotron3EndToEndTest.*:"
            "CampPlusTest.*"}),
    tessaphone::testing::avx2ChildCaseName);

}  // namespace
