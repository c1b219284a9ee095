// The voice activity models' tests on their tone models, run again in a child held to the AVX2 paths:
// on a processor with AVX-512 they show what one without it gives (the order of every product's
// additions follows the vector width).
#include <gtest/gtest.h>

#include "tests/support/VectorLevelChild.hpp"

namespace {

using tessaphone::testing::Avx2ChildCase;

class VoiceModelsAtAvx2 : public ::testing::TestWithParam<Avx2ChildCase> {};

TEST_P(VoiceModelsAtAvx2, PassTheirTestsInAChild) {
    tessaphone::testing::expectGroupPassesAtAvx2(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Families, VoiceModelsAtAvx2,
                         ::testing::Values(Avx2ChildCase{
                             "Vad",
                             "VadManagerTest.*:VadSegmentationTest.*:VadStreamingTest.*:FsmnVadManagerTest.*:"
                             "OndrelStreamTest.*:PelloraManagerTest.*"}),
                         tessaphone::testing::avx2ChildCaseName);

}  // namespace
