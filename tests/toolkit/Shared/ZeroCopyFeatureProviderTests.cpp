/*
 * Checks the zero-copy feature providers. chain exposes one named output of an existing provider
 * under a new input name, holding the very same MLMultiArray, and returns null when that output is
 * absent. The diarizer variant also carries extra features, where the chained value replaces an
 * extra of the same name. Its batch pairs waveform and mask arrays by index.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "toolkit/Shared/ZeroCopyFeatureProvider.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;

// Builds a one-dimensional float32 array; the sizes only keep the arrays apart.
std::shared_ptr<MLMultiArray> array(int64_t size) {
    return std::make_shared<MLMultiArray>(std::vector<int64_t>{size}, Type::float32);
}

TEST(ZeroCopyFeatureProviderTest, ChainsOneOutputIntoTheNextInputWithoutCopying) {
    auto embeddings = array(4);
    const platform::ml::MLDictionaryFeatureProvider output(std::map<std::string, MLFeatureValue>{
        {"embeddings", MLFeatureValue(embeddings)}, {"scores", MLFeatureValue::withDouble(0.5)}});
    auto chained = ZeroCopyFeatureProvider::chain(output, "embeddings", "input");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    // Pointer equality shows the array is shared, not copied.
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), embeddings);
    // Only the new name is exposed; the source name and other outputs such as "scores" are not.
    EXPECT_FALSE(chained->featureValue("embeddings").has_value());
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(output, "missing", "input"), nullptr);

    auto mask = array(2);
    auto old = array(3);
    auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(
        output, "embeddings", "input", {{"mask", MLFeatureValue(mask)}, {"input", MLFeatureValue(old)}});
    ASSERT_NE(diarizer, nullptr);
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(diarizer->featureValue("input")->multiArrayValue(), embeddings);
    EXPECT_EQ(diarizer->featureValue("mask")->multiArrayValue(), mask);
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input", {}), nullptr);
}

TEST(ZeroCopyFeatureProviderTest, BatchPairsWaveformsWithMasks) {
    const std::vector<std::shared_ptr<MLMultiArray>> waveforms = {array(1), array(2), array(3)};
    const std::vector<std::shared_ptr<MLMultiArray>> masks = {array(4), array(5)};
    const auto providers = ZeroCopyDiarizerFeatureProvider::batch(waveforms, masks);
    // Pairing stops at the shorter list: 3 waveforms and 2 masks give 2 providers, and no masks
    // give none.
    ASSERT_EQ(providers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(providers[i]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
        EXPECT_EQ(providers[i]->featureValue("waveform")->multiArrayValue(), waveforms[i]);
        EXPECT_EQ(providers[i]->featureValue("mask")->multiArrayValue(), masks[i]);
    }
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batch(waveforms, {}).empty());
}

}  // namespace
}  // namespace tessaphone
