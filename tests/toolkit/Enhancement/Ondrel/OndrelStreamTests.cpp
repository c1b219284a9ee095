/*
 * Checks the Ondrel value types and the behaviour of OndrelStream against a probed tone model. Raw
 * values parse only in their exact spelling, a chunk's sample and frame counts are fixed, and each
 * error kind has its own message. The stream buffers input into model-sized blocks, holds back 256
 * samples of delay until flush, and fits model outputs of other lengths to the block. It refuses
 * models whose inputs, states or block size break the contract. A gate lets one caller at a time
 * reach the model in arrival order, and cancellation either removes a queued caller or stops the
 * holder after its current model call and resets the stream.
 */
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/FailureOf.hpp"
#include "tests/toolkit/Enhancement/Ondrel/OndrelTestSupport.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelConfig.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelError.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelStream.hpp"
#include "toolkit/ModelNames.hpp"

namespace tessaphone {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::CancellationSource;
using testing::EchoSignals;
using testing::ProbedOndrel;

OndrelError ondrelErrorOf(const std::function<void()>& work) {
    return testing::errorOf(work, OndrelError::notInitialized());
}

// Parsing is exact: case, the dot and the unit all matter, and an unknown version is refused. A
// 256 ms chunk is 4096 samples, 16 frames of 256, and a 16 ms chunk is one such frame.
TEST(OndrelTypesTest, VariantsChunksConfigurationAndMessages) {
    EXPECT_EQ(platform::fromRawValue<OndrelVariant>("v1.3"), OndrelVariant::v13);
    for (const char* text : {"V1.3", "v13", "v1.4"})
        EXPECT_FALSE(platform::fromRawValue<OndrelVariant>(text)) << text;
    EXPECT_EQ(platform::fromRawValue<OndrelChunk>("256ms"), OndrelChunk::batch256ms);
    EXPECT_FALSE(platform::fromRawValue<OndrelChunk>("256"));
    EXPECT_EQ(samplesPerCall(OndrelChunk::batch256ms), 4096);
    EXPECT_EQ(framesPerCall(OndrelChunk::batch256ms), 16);
    EXPECT_EQ(samplesPerCall(OndrelChunk::realtime16ms), 256);
    EXPECT_EQ(framesPerCall(OndrelChunk::realtime16ms), 1);

    // The default configuration is v1.3 with 256 ms chunks on the CPU, identified by its model
    // file and variant key.
    const auto config = OndrelConfig::defaultConfig();
    EXPECT_EQ(ModelNames::Ondrel::modelFile(config.variant, config.chunk), "ondrel-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(ModelNames::Ondrel::variantKey(config.variant, config.chunk), "v1.3-256ms");
    EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuOnly);

    EXPECT_STREQ(OndrelError::lengthMismatch(16000, 15999).what(),
                 "Ondrel mic (16000) and reference (15999) sample counts differ");
    EXPECT_STREQ(OndrelError::modelLoadingFailed("x").what(), "Failed to load Ondrel model: x");
    EXPECT_STREQ(OndrelError::modelProcessingFailed("y").what(), "Ondrel processing failed: y");
    EXPECT_STREQ(OndrelError::notInitialized().what(), "Ondrel not initialized");
}

// Each step states how many samples come out and how many model calls it caused, so buffering and
// delay can be read straight from the table.
TEST(OndrelStreamTest, BlocksDelayAndFlushCounts) {
    struct Step {
        enum { enhance, flush } kind;
        size_t samples = 0;
        size_t expectedOutput = 0;
        int expectedCalls = 0;  // model calls of this step
    };
    struct Case {
        const char* name;
        int64_t samplesPerCall;
        std::vector<Step> steps;
    };
    // Traced for 4096 samples per call: 4000 samples stay buffered, and 200 more complete a block.
    // That block yields 4096 − 256 = 3840 samples because the first 256 are the delay. Flush pads
    // the remaining 104 and returns them with the delay, 360 in all. For 256 per call, 100 samples
    // plus 256 of delay span two blocks, so flush calls the model twice.
    const Case cases[] = {
        {"empty input", 4096, {{Step::enhance, 0, 0, 0}, {Step::flush, 0, 0, 0}}},
        {"partial blocks", 4096, {{Step::enhance, 4000, 0, 0}, {Step::enhance, 200, 3840, 1}, {Step::flush, 0, 360, 1}}},
        {"two blocks, then the delay", 4096,
         {{Step::enhance, 8192, 7936, 2}, {Step::flush, 0, 256, 1}, {Step::flush, 0, 0, 0}}},
        {"short input padded over the delay", 256, {{Step::enhance, 100, 0, 0}, {Step::flush, 0, 100, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbedOndrel ondrel({.samplesPerCall = c.samplesPerCall});
        OndrelStream stream(ondrel.model, c.samplesPerCall);
        // The stream reports two states for the tone model before any call is made.
        EXPECT_EQ(stream.stateCount(), 2);
        const EchoSignals signals(10000);
        size_t offset = 0;
        for (const auto& step : c.steps) {
            const int before = ondrel.probe->calls();
            std::vector<float> output;
            if (step.kind == Step::enhance) {
                output = stream.enhance(std::span(signals.mic).subspan(offset, step.samples),
                                        std::span(signals.reference).subspan(offset, step.samples));
                offset += step.samples;
            } else {
                output = stream.flush();
            }
            EXPECT_EQ(output.size(), step.expectedOutput);
            EXPECT_EQ(ondrel.probe->calls() - before, step.expectedCalls);
        }
    }
}

// However the input is cut, the pieces plus the flush equal the speech exactly, so buffering
// loses, doubles and reorders no sample. The cuts include a zero-length piece and pieces crossing
// a block boundary.
TEST(OndrelStreamTest, AnySplitReturnsExactlyTheSpeech) {
    const EchoSignals signals(9000);
    for (const int64_t n : {256, 4096}) {
        for (const std::vector<size_t>& split : {std::vector<size_t>{9000}, {1, 4095, 4904}, {300, 300, 8400},
                                                 {4096, 0, 4904}}) {
            SCOPED_TRACE(::testing::Message() << n << " samples per call, first piece " << split.front());
            ProbedOndrel ondrel({.samplesPerCall = n});
            OndrelStream stream(ondrel.model, n);
            std::vector<float> output;
            size_t offset = 0;
            for (const size_t piece : split) {
                const auto part = stream.enhance(std::span(signals.mic).subspan(offset, piece),
                                                 std::span(signals.reference).subspan(offset, piece));
                output.insert(output.end(), part.begin(), part.end());
                offset += piece;
            }
            const auto tail = stream.flush();
            output.insert(output.end(), tail.begin(), tail.end());
            EXPECT_EQ(output, signals.speech);
        }
    }
}

// With 512 samples at 256 per call, one block of output appears. A model returning 200 samples
// gets them followed by 56 zeros, and one returning 300 is cut to the first 256.
TEST(OndrelStreamTest, EnhancedOutputsOfOtherLengthsAreCutOrFilled) {
    const EchoSignals signals(512);
    ProbedOndrel shorter({.samplesPerCall = 256, .enhancedLength = 200});
    OndrelStream stream(shorter.model, 256);
    auto output = stream.enhance(signals.mic, signals.reference);
    ASSERT_EQ(output.size(), 256u);  // the second block; the first was the delay
    EXPECT_EQ(std::vector<float>(output.begin(), output.begin() + 200),
              std::vector<float>(signals.speech.begin(), signals.speech.begin() + 200));
    EXPECT_EQ(std::vector<float>(output.begin() + 200, output.end()), std::vector<float>(56, 0.0f));

    ProbedOndrel longer({.samplesPerCall = 256, .enhancedLength = 300});
    OndrelStream longStream(longer.model, 256);
    output = longStream.enhance(signals.mic, signals.reference);
    EXPECT_EQ(output, std::vector<float>(signals.speech.begin(), signals.speech.begin() + 256));
}

// Three models are refused at construction with a load error: one with a state 'h' lacking a
// matching output, one whose block size differs from the one requested, and a bundle without 'mic'
// and 'ref' inputs. A length mismatch in enhance is refused before any model call.
TEST(OndrelStreamTest, ModelsBreakingTheContractAreRefused) {
    ProbedOndrel unmatched({.samplesPerCall = 256, .unmatchedState = true});
    EXPECT_STREQ(ondrelErrorOf([&] { OndrelStream(unmatched.model, 256); }).what(),
                 "Failed to load Ondrel model: state 'h' has no matching output");
    ProbedOndrel batch({.samplesPerCall = 4096});
    EXPECT_STREQ(ondrelErrorOf([&] { OndrelStream(batch.model, 256); }).what(),
                 "Failed to load Ondrel model: model consumes 4096 samples per call, expected 256");
    testing::TemporaryDirectory folder;
    testing::writeTrivialBundle(folder / "trivial.mlmodelc");
    EXPECT_STREQ(ondrelErrorOf([&] { OndrelStream(platform::ml::MLModel::load(folder / "trivial.mlmodelc"), 4); })
                     .what(),
                 "Failed to load Ondrel model: model lacks 'mic'/'ref' inputs");
    OndrelStream stream(batch.model, 4096);
    const std::vector<float> a(16000), b(15999);
    const auto mismatch = ondrelErrorOf([&] { stream.enhance(a, b); });
    EXPECT_EQ(mismatch.kind(), OndrelError::Kind::lengthMismatch);
    EXPECT_EQ(batch.probe->calls(), 0);
}

// The probe holds the first caller inside its model call while three more queue one by one.
// Waiting until the waiter count reaches each id fixes their arrival order before the next thread
// starts.
TEST(OndrelStreamTest, TheGateServesCallersInArrivalOrder) {
    ProbedOndrel ondrel({.samplesPerCall = 256});
    OndrelStream stream(ondrel.model, 256);
    // Each caller's block starts with its own number, so the model sees the gate's order.
    const auto call = [&](int id) {
        const std::vector<float> mic(256, static_cast<float>(id));
        stream.enhance(mic, std::vector<float>(256, 0.0f));
    };
    ondrel.probe->hold();
    std::jthread holder(call, 0);
    ondrel.probe->waitForWaiting(1);
    std::vector<std::jthread> waiters;
    for (int id = 1; id <= 3; ++id) {
        waiters.emplace_back(call, id);
        while (stream.operationWaiterCount() < static_cast<size_t>(id))
            std::this_thread::yield();
    }
    EXPECT_EQ(ondrel.probe->calls(), 1);  // nobody else reached the model
    ondrel.probe->release();
    holder.join();
    // Clearing the vector joins the waiter threads, so all four calls have finished before the
    // recorded first samples are read.
    waiters.clear();
    // Each mic block is filled with its caller's id, so the first samples give the order in which
    // the model served them: 0, 1, 2, 3.
    EXPECT_EQ(ondrel.probe->firstMicSamples(), (std::vector<float>{0, 1, 2, 3}));
}

// The holder blocks inside its first model call, one waiter queues with a token, and a last caller
// queues without one.
TEST(OndrelStreamTest, CancellingAWaiterOrTheHolder) {
    ProbedOndrel ondrel({.samplesPerCall = 256});
    OndrelStream stream(ondrel.model, 256);
    const EchoSignals signals(512);

    ondrel.probe->hold();
    CancellationSource holderSource;
    std::jthread holder([&] {
        EXPECT_THROW(stream.enhance(signals.mic, signals.reference, holderSource.token()), CancellationError);
    });
    ondrel.probe->waitForWaiting(1);
    CancellationSource waiterSource;
    std::jthread cancelled([&] {
        EXPECT_THROW(stream.enhance(signals.mic, signals.reference, waiterSource.token()), CancellationError);
    });
    while (stream.operationWaiterCount() < 1)
        std::this_thread::yield();
    std::vector<float> lastOutput;
    std::jthread last([&] { lastOutput = stream.enhance(signals.mic, signals.reference); });
    while (stream.operationWaiterCount() < 2)
        std::this_thread::yield();

    // Cancelling a queued caller makes it throw and leaves only the last caller waiting.
    waiterSource.cancel();
    cancelled.join();
    EXPECT_EQ(stream.operationWaiterCount(), 1u);
    // The holder is cancelled inside its first model call: it stops after it, clears the stream and
    // passes the gate on, so the last caller starts from a fresh stream.
    holderSource.cancel();
    ondrel.probe->release();
    holder.join();
    last.join();
    EXPECT_EQ(ondrel.probe->calls(), 3);  // one for the holder, two for the last caller
    EXPECT_EQ(lastOutput, std::vector<float>(signals.speech.begin(), signals.speech.begin() + 256));

    // A token cancelled beforehand makes flush and reset throw. A reset without a token clears the
    // stream, so the next flush returns nothing.
    CancellationSource early;
    early.cancel();
    EXPECT_THROW(stream.flush(early.token()), CancellationError);
    EXPECT_THROW(stream.reset(early.token()), CancellationError);
    stream.reset();
    EXPECT_TRUE(stream.flush().empty());
}

}  // namespace
}  // namespace tessaphone
