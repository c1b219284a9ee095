// The speech engines' end-to-end tests on their tone models, run again in a child held to the AVX2
// paths: on a processor with AVX-512 they show what one without it gives (the order of every
// product's additions follows the vector width).
#include <gtest/gtest.h>

#include "tests/support/VectorLevelChild.hpp"

namespace {

using tessaphone::testing::Avx2ChildCase;

class EnginesAtAvx2 : public ::testing::TestWithParam<Avx2ChildCase> {};

TEST_P(EnginesAtAvx2, PassTheirTestsInAChild) {
    tessaphone::testing::expectGroupPassesAtAvx2(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Families, EnginesAtAvx2,
    ::testing::Values(
        Avx2ChildCase{"Chatterbox", "ChatterboxEndToEndTest.*"},
        Avx2ChildCase{"ChatterboxNano", "ChatterboxNanoEndToEndTest.*"},
        Avx2ChildCase{"Kokoro", "KokoroEndToEndTest.*:KokoroV3EndToEndTest.*"},
        Avx2ChildCase{"Pocket", "RuvediDevStreamingTest.*:RuvediDevSmallEndToEndTest.*"},
        Avx2ChildCase{
            "Others",
            "MerisolEndToEndTest.*:NeuTtsEndToEndTest.*:StyleTTS2EndToEndTest.*:TolvaneEndToEndTest.*:"
            "Supertonic3PipelineTest.*:VantryTtsEngineTest.*:G2PEndToEndTest.*:CjkG2PEndToEndTest.*"}),
    tessaphone::testing::avx2ChildCaseName);

}  // namespace
