/*
 * Tests the windowed TDT greedy decoder, TdtDecoderV3, against scripted prediction and joint
 * networks whose outputs follow a per-frame script of Frame values packed into the encoder tensor.
 * The fixture writes and loads the models once per suite. Each test builds frames with say, speak
 * and blank, runs decode to get a hypothesis, and checks tokens, timestamps, durations and what is
 * left in the TdtDecoderState the caller passes in. Several tests thread one state through two
 * calls to check that carried state, snapshots, sentence-end handling, failures and cancellation
 * decode as if the window had been read whole.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::TdtScriptedModels;
using Frame = TdtScriptedModels::Frame;

/// The scripted prediction and joint networks, written and loaded once.
class TdtDecoderTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Three model bundles go into one temporary folder,
    // and the loaded models stay in static members that every test shares.
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        TdtScriptedModels::writeDecoder(*folder_ / "Decoder.mlmodelc");
        TdtScriptedModels::writeJoint(*folder_ / "Joint.mlmodelc");
        // A second joint, written with an extra argument of vocabularySize + 1. decode picks it
        // only when options.language is set, and the script filter test relabels through its top-K
        // outputs.
        TdtScriptedModels::writeJoint(*folder_ / "JointTopK.mlmodelc", TdtScriptedModels::vocabularySize + 1);
        decoder_ = MLModel::load(*folder_ / "Decoder.mlmodelc");
        joint_ = MLModel::load(*folder_ / "Joint.mlmodelc");
        jointTopK_ = MLModel::load(*folder_ / "JointTopK.mlmodelc");
    }
    // Releases the three models before deleting the folder they were loaded from.
    static void TearDownTestSuite() {
        decoder_.reset();
        joint_.reset();
        jointTopK_.reset();
        delete folder_;
    }

    // Builds the config every test decodes with: the scripted blank id, a per-frame symbol limit
    // (maxSymbolsPerStep, default 10) and a per-call token cap (maxTokensPerChunk, default 150).
    // MainLoopSteps passes 1 or 0 to probe these limits.
    static ASRConfig config(int64_t maxSymbols = 10, int64_t maxTokens = 150) {
        TdtConfig tdt;
        tdt.blankId = TdtScriptedModels::blankId;
        tdt.maxSymbolsPerStep = maxSymbols;
        tdt.maxTokensPerChunk = maxTokens;
        return ASRConfig(16000, tdt, TdtScriptedModels::hiddenSize);
    }

    // Packs frames into a float32 tensor of shape [1, hiddenSize, T], or [1, T, hiddenSize] when
    // timeMajor is set. encoderFrames is asked for the same layout, so the flat copy puts each
    // value in place.
    static std::shared_ptr<MLMultiArray> encoderOutput(const std::vector<Frame>& frames,
                                                       bool timeMajor = false) {
        const auto count = static_cast<int64_t>(frames.size());
        const std::vector<int64_t> shape =
            timeMajor ? std::vector<int64_t>{1, count, TdtScriptedModels::hiddenSize}
                      : std::vector<int64_t>{1, TdtScriptedModels::hiddenSize, count};
        auto output = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
        const auto values = TdtScriptedModels::encoderFrames(frames, timeMajor);
        std::copy(values.begin(), values.end(), static_cast<float*>(output->dataPointer()));
        return output;
    }

    // Decodes all frames with a fresh TdtDecoderV3, passing the frame count for both length
    // arguments, so only state carries anything between calls. The joint with top-K outputs is
    // used whenever a language is requested.
    static TdtHypothesis decode(const std::vector<Frame>& frames, TdtDecoderState& state,
                                const TdtDecodeOptions& options = {},
                                const ASRConfig& configuration = config(), bool timeMajor = false) {
        TdtDecoderV3 decoder(configuration);
        const auto count = static_cast<int64_t>(frames.size());
        return decoder.decodeWithTimings(encoderOutput(frames, timeMajor), count, count, *decoder_,
                                         options.language ? *jointTopK_ : *joint_, state, options);
    }

    /// Every element of a state tensor (the step count of the scripted prediction network).
    static std::vector<float> contents(const std::shared_ptr<MLMultiArray>& array) {
        std::vector<float> values;
        for (int64_t i = 0; i < array->count(); ++i)
            values.push_back(static_cast<float>(array->value(i)));
        return values;
    }

    // A token frame: the joint emits token with the given duration class. The fourth field stays 0
    // here; SuppressionScoreAndConfidences sets it directly, and the expected confidences change
    // with it.
    static Frame say(int64_t token, int64_t durationClass = 1) {
        return {Frame::say, token, durationClass, 0};
    }
    // Names no token itself; per the speakingWindow note, the emitted id is the prediction
    // network's step count.
    static Frame speak(int64_t durationClass = 1) { return {Frame::speak, 0, durationClass, 0}; }
    // A blank of class 0 still moves on one frame, and class 2 moves on two, as the first two
    // MainLoopSteps cases expect.
    static Frame blank(int64_t durationClass = 0) { return {Frame::blank, 0, durationClass, 0}; }
    static std::vector<Frame> blanks(int count, int64_t durationClass = 0) {
        return std::vector<Frame>(static_cast<size_t>(count), blank(durationClass));
    }

    // A raw pointer, so the directory lives for the whole suite and is removed in
    // TearDownTestSuite.
    static testing::TemporaryDirectory* folder_;
    static std::shared_ptr<MLModel> decoder_;
    static std::shared_ptr<MLModel> joint_;
    static std::shared_ptr<MLModel> jointTopK_;
};

testing::TemporaryDirectory* TdtDecoderTest::folder_ = nullptr;
std::shared_ptr<MLModel> TdtDecoderTest::decoder_;
std::shared_ptr<MLModel> TdtDecoderTest::joint_;
std::shared_ptr<MLModel> TdtDecoderTest::jointTopK_;

TEST_F(TdtDecoderTest, MainLoopSteps) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        ASRConfig configuration;
        std::vector<int64_t> tokens;
        std::vector<int64_t> timestamps;
        std::vector<int64_t> durations;
        // Position after the loop minus the frame count. Nine blanks of class 2 visit frames 0, 2,
        // 4, 6 and 8 and stop at 10, giving 1; a negative value means the loop stopped before the
        // end.
        std::optional<int64_t> timeJump;
    };
    // Appends tailBlanks class-0 blanks, so a case ends in silence and its timeJump is 0 unless
    // the loop stops early.
    auto with = [](std::vector<Frame> head, int tailBlanks) {
        head.insert(head.end(), static_cast<size_t>(tailBlanks), blank());
        return head;
    };
    // Traces: in the durations case, token 3 at frame 0 lasts 2, so frame 1 is never read; 4 at
    // frame 2 lasts 1; 5 at frame 3 lasts 3, which skips frame 4. A zero-duration token is taken
    // again on the same frame, and that second take is recorded with duration 1 and moves on. With
    // one symbol per frame, token 3 at frame 0 lands on frame 2, so token 4 is skipped.
    const Case cases[] = {
        {"blanks of class 0 advance one frame and record nothing", blanks(9), config(), {}, {}, {}, 0},
        {"blanks of class 2 advance two frames", blanks(9, 2), config(), {}, {}, {}, 1},
        {"durations advance the position",
         with({say(3, 2), say(8, 1), say(4, 1), say(5, 3), say(8, 1)}, 3),
         config(),
         {3, 4, 5},
         {0, 2, 3},
         {2, 1, 3},
         0},
        {"a second zero-duration token at one frame moves on by one",
         with({say(3, 0), say(4, 1)}, 3),
         config(),
         {3, 3, 4},
         {0, 0, 1},
         {0, 1, 1},
         0},
        {"one symbol per frame: each token moves one frame beyond its duration",
         with({say(3, 1), say(4, 1), say(5, 0)}, 3),
         config(1),
         {3, 5},
         {0, 2},
         {1, 0},
         0},
        {"the same with ten symbols per frame",
         with({say(3, 1), say(4, 1), say(5, 0)}, 3),
         config(),
         {3, 4, 5, 5},
         {0, 1, 2, 2},
         {1, 1, 0, 1},
         0},
        {"a token whose duration reaches the end is not recorded",
         {blank(), blank(), blank(), say(7, 3)},
         config(),
         {},
         {},
         {},
         2},
        {"the token cap ends the loop early",
         with({say(1), say(2), say(3)}, 5),
         config(10, 2),
         {1, 2},
         {0, 1},
         {1, 1},
         -5},
        {"zero-duration tokens on the last frame do not hold the decoder there",
         {say(5, 0), say(5, 0), say(5, 0)},
         config(1),
         {5, 5, 5},
         {0, 1, 2},
         {0, 0, 0},
         0},
        {"a symbol limit below one counts as one",
         {say(5, 0), say(5, 0), say(5, 0)},
         config(0, 0),
         {5},
         {0},
         {0},
         -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state per case, so no case inherits another's last token or time jump.
        TdtDecoderState state(2);
        const auto hypothesis = decode(c.frames, state, {}, c.configuration);
        EXPECT_EQ(hypothesis.ySequence, c.tokens);
        EXPECT_EQ(hypothesis.timestamps, c.timestamps);
        EXPECT_EQ(hypothesis.tokenDurations, c.durations);
        EXPECT_EQ(state.timeJump, c.timeJump);
        // The state's lastToken is the last recorded token, or empty when nothing was recorded.
        // The hypothesis must report the same value.
        EXPECT_EQ(state.lastToken, c.tokens.empty() ? std::nullopt : std::optional(c.tokens.back()));
        EXPECT_EQ(hypothesis.lastToken, state.lastToken);
    }
}

TEST_F(TdtDecoderTest, SuppressionScoreAndConfidences) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With a global offset of 90, the token at local frame 5 maps to 95, below the emit threshold
    // of 100, so it appears only among the suppressed tokens. Frame 12 maps to 102 and is emitted,
    // and the score of 1 counts only that emitted token.
    std::vector<Frame> frames = blanks(16);
    frames[5] = say(1);
    frames[12] = say(2);
    TdtDecoderState state(2);
    TdtDecodeOptions options;
    options.globalFrameOffset = 90;
    options.emitTokensAfterGlobalFrame = 100;
    const auto first = decode(frames, state, options);
    EXPECT_EQ(first.suppressedTokens, (std::vector<int64_t>{1}));
    EXPECT_EQ(first.suppressedTimestamps, (std::vector<int64_t>{95}));
    EXPECT_EQ(first.ySequence, (std::vector<int64_t>{2}));
    EXPECT_EQ(first.timestamps, (std::vector<int64_t>{102}));
    EXPECT_FLOAT_EQ(first.score, 1.0f);
    EXPECT_EQ(first.lastToken, 2);

    // The fourth field varies: 0.3, -1.2, NaN and -0.25 give confidences 1, 0, 0 and 0.75, and the
    // score 1.75 is their sum.
    frames = blanks(6);
    frames[0] = {Frame::say, 1, 1, 0.3f};
    frames[1] = {Frame::say, 2, 1, -1.2f};
    frames[2] = {Frame::say, 3, 1, nan};
    frames[3] = {Frame::say, 4, 1, -0.25f};
    TdtDecoderState fresh(2);
    const auto second = decode(frames, fresh);
    EXPECT_EQ(second.ySequence, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(second.tokenConfidences, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.75f}));
    EXPECT_FLOAT_EQ(second.score, 1.75f);
}

TEST_F(TdtDecoderTest, StartPosition) {
    // Frame t says token t: the first recorded timestamp is where decoding started.
    std::vector<Frame> frames;
    for (int64_t t = 0; t < 30; ++t)
        frames.push_back(say(t % TdtScriptedModels::vocabularySize));
    struct Case {
        std::optional<int64_t> timeJump;
        int64_t adjustment;
        std::optional<int64_t> override;
        int64_t start;
    };
    // Each row carries a previous timeJump and a contextFrameAdjustment. The override, when set,
    // decides the start on its own: the last row starts at 7, where the same jump and adjustment
    // alone give 14. With no carried jump, decoding starts at 0.
    const Case cases[] = {
        {std::nullopt, 0, std::nullopt, 0},
        {0, 0, std::nullopt, 25},
        {3, -5, std::nullopt, 0},
        {4, 10, std::nullopt, 14},
        {4, 10, 7, 7},
    };
    for (const auto& c : cases) {
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        TdtDecodeOptions options;
        options.contextFrameAdjustment = c.adjustment;
        options.initialTimeIndexOverride = c.override;
        const auto hypothesis = decode(frames, state, options);
        ASSERT_FALSE(hypothesis.timestamps.empty());
        EXPECT_EQ(hypothesis.timestamps.front(), c.start) << c.adjustment;
    }

    // Fewer than two frames, or a start at the end: nothing is read and the state stays as it was.
    TdtDecoderState state(2);
    // The state is given a last token and a jump first, so any change to it shows. The cell tensor
    // must also stay at the 1280 zeros of a fresh state, meaning no priming step ran.
    state.lastToken = 4;
    state.timeJump = 2;
    TdtDecodeOptions atEnd;
    atEnd.initialTimeIndexOverride = 3;
    for (const auto& [frameList, options] : std::vector<std::pair<std::vector<Frame>, TdtDecodeOptions>>{
             {{say(1)}, {}}, {{say(1), say(2), say(3)}, atEnd}}) {
        const auto hypothesis = decode(frameList, state, options);
        EXPECT_TRUE(hypothesis.ySequence.empty());
        EXPECT_EQ(state.lastToken, 4);
        EXPECT_EQ(state.timeJump, 2);
        EXPECT_EQ(contents(state.cellState), std::vector<float>(1280, 0.0f));
    }
}

TEST_F(TdtDecoderTest, TimeMajorEncoderOutputDecodesTheSame) {
    // Token 3 at frame 1 lasts 2, and the next blank leads to the speak frame 4. That frame has
    // zero duration, so it emits the step count twice, 2 and then 3 after token 2 is fed, before
    // token 9 at frame 8. Both tensor layouts must give the same tokens and timestamps.
    std::vector<Frame> frames = blanks(12);
    frames[1] = say(3, 2);
    frames[4] = speak(0);
    frames[8] = say(9, 1);
    TdtDecoderState a(2), b(2);
    const auto hiddenMajor = decode(frames, a);
    const auto timeMajor = decode(frames, b, {}, config(), true);
    EXPECT_EQ(hiddenMajor.ySequence, (std::vector<int64_t>{3, 2, 3, 9}));
    EXPECT_EQ(timeMajor.ySequence, hiddenMajor.ySequence);
    EXPECT_EQ(timeMajor.timestamps, hiddenMajor.timestamps);
}

TEST_F(TdtDecoderTest, LastWindowTail) {
    // The last frame keeps asking for a zero-duration token: the main loop takes it once; the tail runs
    // its ten steps over the last frame, the last frame and the one before (a blank), in turn.
    std::vector<Frame> frames = blanks(6);
    frames[5] = say(9, 0);
    TdtDecoderState state(2);
    // The override starts decoding at frame 0 despite the carried jump of 3. A last chunk must
    // leave no timeJump at all.
    state.timeJump = 3;
    TdtDecodeOptions last;
    last.isLastChunk = true;
    last.initialTimeIndexOverride = 0;
    const auto hypothesis = decode(frames, state, last);
    // One token comes from the main loop and seven from the tail. Of the ten tail steps cycling
    // frames 5, 5 and 4, the three on frame 4 read a blank, so every token carries timestamp 5.
    EXPECT_EQ(hypothesis.ySequence, std::vector<int64_t>(8, 9));
    EXPECT_EQ(hypothesis.timestamps, std::vector<int64_t>(8, 5));
    EXPECT_FALSE(state.timeJump);

    // Blanks at the end: five in a row end the tail without a token.
    TdtDecoderState quiet(2);
    EXPECT_TRUE(decode(blanks(6), quiet, last).ySequence.empty());
    EXPECT_FALSE(quiet.timeJump);
}

TEST_F(TdtDecoderTest, ScriptFilterRelabelsThroughTheJointsTopK) {
    std::unordered_map<int64_t, std::string> vocabulary;
    for (int64_t id = 0; id < TdtScriptedModels::vocabularySize; ++id)
        vocabulary[id] = "\u2581w";
    // Every other piece is Latin, so with Russian the token 5 at frame 1 is swapped for 6, the
    // only candidate in the script. With English, 5 already fits and stays.
    vocabulary[6] = "\u2581\u0434\u0430";  // the only Cyrillic piece
    std::vector<Frame> frames = blanks(4);
    frames[1] = say(5);
    TdtDecodeOptions options;
    options.vocabulary = &vocabulary;
    options.language = Language::russian;
    TdtDecoderState state(2);
    EXPECT_EQ(decode(frames, state, options).ySequence, (std::vector<int64_t>{6}));
    options.language = Language::english;
    TdtDecoderState english(2);
    EXPECT_EQ(decode(frames, english, options).ySequence, (std::vector<int64_t>{5}));
}

// Carried state: "speak" frames emit the prediction network's step count, so a step taken twice or
// missed shows in the token ids. A window split after frame 6 or 11 loses no token at its end.
std::vector<Frame> speakingWindow() {
    // Default Frame values fill the other frames and decode as blanks. Splits at 7 and 12 fall
    // between speak frames 5 and 9, and 9 and 14.
    std::vector<Frame> frames(24, Frame{});
    for (int t : {2, 5, 9, 14, 15, 20})
        frames[static_cast<size_t>(t)] = Frame{Frame::speak, 0, 1, 0};
    return frames;
}

TEST_F(TdtDecoderTest, HalfWindowsWithCarriedStateDecodeLikeTheWholeWindow) {
    const auto frames = speakingWindow();
    TdtDecoderState whole(2);
    const auto reference = decode(frames, whole);
    ASSERT_EQ(reference.ySequence, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    // After the head, timeJump says how far the last step went past the split. The tail starts
    // there, at 0 or later, and globalFrameOffset shifts its timestamps so they join the head's as
    // if nothing had been split.
    for (size_t split : {size_t{7}, size_t{12}}) {
        SCOPED_TRACE(split);
        TdtDecoderState state(2);
        const std::vector<Frame> head(frames.begin(), frames.begin() + static_cast<long>(split));
        const std::vector<Frame> tail(frames.begin() + static_cast<long>(split), frames.end());
        const auto first = decode(head, state);
        TdtDecodeOptions next;
        next.globalFrameOffset = static_cast<int64_t>(split);
        next.initialTimeIndexOverride = std::max<int64_t>(0, *state.timeJump);
        const auto second = decode(tail, state, next);
        std::vector<int64_t> tokens = first.ySequence, timestamps = first.timestamps;
        tokens.insert(tokens.end(), second.ySequence.begin(), second.ySequence.end());
        timestamps.insert(timestamps.end(), second.timestamps.begin(), second.timestamps.end());
        EXPECT_EQ(tokens, reference.ySequence);
        EXPECT_EQ(timestamps, reference.timestamps);
    }
}

TEST_F(TdtDecoderTest, RetryOnASnapshotDecodesLikeTheFirstTry) {
    const auto frames = speakingWindow();
    const std::vector<Frame> head(frames.begin(), frames.begin() + 7);
    const std::vector<Frame> tail(frames.begin() + 7, frames.end());
    TdtDecoderState state(2);
    decode(head, state);
    // from gives a separate state. The retry that starts from it must match the first try, so the
    // first try's decode must not have changed the snapshot.
    const TdtDecoderState snapshot = TdtDecoderState::from(state);
    TdtDecodeOptions next;
    next.initialTimeIndexOverride = 0;
    const auto firstTry = decode(tail, state, next);
    TdtDecoderState retryState = TdtDecoderState::from(snapshot);
    const auto retry = decode(tail, retryState, next);
    EXPECT_EQ(firstTry.ySequence, (std::vector<int64_t>{3, 4, 5, 6}));
    EXPECT_EQ(retry.ySequence, firstTry.ySequence);
    EXPECT_EQ(contents(retryState.cellState), contents(state.cellState));
}

TEST_F(TdtDecoderTest, SentenceEndHandsBackTheStateBeforeThePunctuationToken) {
    const auto frames = speakingWindow();
    const std::vector<Frame> head(frames.begin(), frames.begin() + 7);  // speaks 1 and 2
    const std::vector<Frame> tail(frames.begin() + 7, frames.end());
    TdtDecoderState state(2);
    TdtDecodeOptions options;
    // Marks 2, the second token the head speaks, as punctuation.
    options.punctuationTokenIds = std::set<int64_t>{2};
    decode(head, state, options);
    EXPECT_EQ(state.lastToken, 2);
    EXPECT_FALSE(state.predictorOutput);
    // Priming and token 1 are in the tensors; token 2 is fed again by the next call.
    EXPECT_EQ(contents(state.cellState), std::vector<float>(1280, 2.0f));
    TdtDecodeOptions next;
    next.initialTimeIndexOverride = 0;
    // Feeding 2 again yields step counts 3 to 6, the same tail as the whole window gives, so the
    // token is neither lost nor counted twice.
    EXPECT_EQ(decode(tail, state, next).ySequence, (std::vector<int64_t>{3, 4, 5, 6}));
}

TEST_F(TdtDecoderTest, AFailedOrCancelledDecodeLeavesTheStateAsItWas) {
    const auto frames = speakingWindow();
    const std::vector<Frame> head(frames.begin(), frames.begin() + 7);
    const std::vector<Frame> tail(frames.begin() + 7, frames.end());
    TdtDecoderState state(2);
    decode(head, state);
    const auto cellBefore = contents(state.cellState);
    const auto hiddenBefore = contents(state.hiddenState);
    const auto projectionBefore = contents(state.predictorOutput);
    const auto lastTokenBefore = state.lastToken;
    const auto timeJumpBefore = state.timeJump;

    // The encoder output holds fewer frames than it claims: the decode fails after emitting tokens.
    TdtDecoderV3 decoder(config());
    const auto shortOutput = encoderOutput(tail);
    // The tail has 17 frames but 21 are claimed; index 17, the first past the real data, is where
    // the decode fails.
    const auto claimed = static_cast<int64_t>(tail.size()) + 4;
    TdtDecodeOptions next;
    next.initialTimeIndexOverride = 0;
    try {
        decoder.decodeWithTimings(shortOutput, claimed, claimed, *decoder_, *joint_, state, next);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "Encoder frame index out of range: 17");
    }
    // The token is cancelled before the call, so the decode throws CancellationError.
    platform::concurrency::CancellationSource cancelled;
    cancelled.cancel();
    TdtDecodeOptions cancelling = next;
    cancelling.cancellation = cancelled.token();
    EXPECT_THROW(decode(tail, state, cancelling), platform::concurrency::CancellationError);

    // Neither the failure nor the cancellation may change any part of the state, and the same tail
    // then decodes normally to 3 through 6.
    EXPECT_EQ(contents(state.cellState), cellBefore);
    EXPECT_EQ(contents(state.hiddenState), hiddenBefore);
    EXPECT_EQ(contents(state.predictorOutput), projectionBefore);
    EXPECT_EQ(state.lastToken, lastTokenBefore);
    EXPECT_EQ(state.timeJump, timeJumpBefore);
    EXPECT_EQ(decode(tail, state, next).ySequence, (std::vector<int64_t>{3, 4, 5, 6}));

    // A fresh state is not primed behind the caller's back either.
    TdtDecoderState fresh(2);
    EXPECT_THROW(decode(tail, fresh, cancelling), platform::concurrency::CancellationError);
    EXPECT_EQ(contents(fresh.cellState), std::vector<float>(1280, 0.0f));
    EXPECT_FALSE(fresh.predictorOutput);
}

}  // namespace
}  // namespace tessaphone
