#include <gtest/gtest.h>

#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {
namespace {

TEST(ASRConstantsTest, DerivedSampleCounts) {
    const std::pair<int64_t, int64_t> encoderFrames[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
    for (auto [samples, frames] : encoderFrames) {
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    }
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
    EXPECT_EQ(ASRConstants::maxModelSamples, ASRConstants::sampleRate * 15);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame,
              ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
}

TEST(ASRConstantsTest, PunctuationTokenIdsDropOneLeadingMark) {
    const std::unordered_map<int64_t, std::string> vocabulary = {
        {1, "\u2581."},        // word mark and a full stop
        {2, "?"},              // bare question mark
        {3, " !"},             // space and an exclamation mark
        {4, ".."},             // two full stops
        {5, "\u2581\u2581."},  // two word marks and a full stop
        {6, "\u2581\u3002"},   // ideographic full stop
        {7, "\uFF1F"},         // full-width question mark
        {8, " \u2581!"},       // only one leading mark is dropped
        {9, "\u2581"},         // the mark alone
        {10, "hello."},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int64_t>{1, 2, 3, 6, 7}));
    EXPECT_TRUE(ASRConstants::punctuationTokenIds({}).empty());
}

}  // namespace
}  // namespace tessaphone
