// The streaming Sortformer diarizer on the tone model, run by the interpreter: streaming in pieces of
// any size and rate, finalisation, the session's life cycle, the chunk geometry and the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/toolkit/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaphone {
namespace {

using sortformer_test::ToneBundles;
using testing::SortformerToneBurst;

/// Four speakers on 80 ms boundaries, one overlap (speakers 0 and 1 from 9.12 s to 9.6 s).
const std::vector<SortformerToneBurst> conversation = {
    {0, 0.96, 2.40}, {1, 2.88, 4.32}, {2, 4.80, 6.40}, {3, 6.88, 8.00}, {0, 8.48, 9.60}, {1, 9.12, 10.08}};
constexpr double conversationSeconds = 12.0;

SortformerModels toneModels(const SortformerConfig& config = SortformerConfig::fastV2_1()) {
    return SortformerModels(config, sortformer_test::loadBundle(ToneBundles::shared().streaming()), 0);
}

std::unique_ptr<SortformerDiarizer> makeDiarizer(const SortformerConfig& config = SortformerConfig::fastV2_1()) {
    auto diarizer = std::make_unique<SortformerDiarizer>(config);
    diarizer->initialize(toneModels(config));
    return diarizer;
}

/// Streams `audio` in pieces of the given sizes (cycled) and finalises.
void stream(SortformerDiarizer& diarizer, const std::vector<float>& audio, const std::vector<size_t>& pieces,
            std::optional<double> rate = std::nullopt) {
    size_t offset = 0;
    for (size_t i = 0; offset < audio.size(); ++i) {
        const size_t size = std::min(pieces[i % pieces.size()], audio.size() - offset);
        diarizer.process(std::span<const float>(audio).subspan(offset, size), rate);
        offset += size;
    }
    diarizer.finalizeSession();
}

TEST(SortformerDiarizerTest, StreamedToneConversationGivesTheBurstsExactlyWhateverThePieceSizes) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds);
    for (const auto& pieces : std::vector<std::vector<size_t>>{{audio.size()}, {160}, {1000, 7, 16680, 333}}) {
        auto diarizer = makeDiarizer();
        stream(*diarizer, audio, pieces);
        SCOPED_TRACE(pieces.size());
        const auto timeline = diarizer->timeline();
        EXPECT_EQ(sortformer_test::gridSegments(*timeline), sortformer_test::gridSegments(conversation));
        EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *timeline), 0.0);
        EXPECT_EQ(diarizer->numFramesProcessed(), timeline->numFinalizedFrames());
        // Slot k is speaker k: the timeline's speakers sit in the slots of the tones.
        EXPECT_EQ(timeline->speakers().size(), 4u);
    }
}

TEST(SortformerDiarizerTest, AudioAt48kHzIsResampledFirstAndDiarizesAlike) {
    const auto audio = testing::synthesizeSortformerBursts(conversation, conversationSeconds, 48000);
    auto diarizer = makeDiarizer();
    stream(*diarizer, audio, {48000, 4800}, 48000.0);
    EXPECT_EQ(sortformer_test::gridSegments(*diarizer->timeline()), sortformer_test::gridSegments(conversation));
    EXPECT_DOUBLE_EQ(sortformer_test::der(conversation, *diarizer->timeline()), 0.0);
}

}  // namespace
}  // namespace tessaphone
