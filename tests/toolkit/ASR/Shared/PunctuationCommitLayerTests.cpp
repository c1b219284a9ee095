/*
 * Exercises PunctuationCommitLayer, which splits streamed partial transcripts into committed text
 * and a replaceable ghost tail. Text commits through the last mark of its set plus any whitespace
 * after it, at end of utterance, on manual commit, or when a quiet timer driven by a ManualClock
 * expires. Each call returns a CommitLayerUpdate and also sends it to the update callback, which
 * Recorder collects. The table test checks texts, reason and pending timers. The other tests cover
 * the timer restarting, the timer being disabled or invalidated, and the timer staying silent
 * after the layer is destroyed.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ASR/Shared/PunctuationCommitLayer.hpp"

using namespace std::chrono_literals;
using tessaphone::CommitLayerUpdate;
using tessaphone::CommitReason;
using tessaphone::PunctuationCommitLayer;

namespace {

// Only these three marks commit; the "mark outside the set" case relies on a comma not being one
// of them.
const std::set<std::string> kMarks = {".", "?", "!"};

// The callback captures `this`, so a Recorder must stay alive for as long as the layer may call
// it.
struct Recorder {
    std::vector<CommitLayerUpdate> updates;
    void attach(PunctuationCommitLayer& layer) {
        layer.setUpdateCallback([this](const CommitLayerUpdate& update) { updates.push_back(update); });
    }
};

// For eou and manual steps the paired text is ignored.
enum class Step { partial, eou, manual };

// committed, ghost and reason are expected in the update returned by the last step; timerRunning
// says whether one quiet timer is pending afterwards.
struct Case {
    const char* name;
    std::vector<std::pair<Step, std::string>> steps;
    std::string committed;
    std::string ghost;
    std::optional<CommitReason> reason;
    bool timerRunning;
};

}  // namespace

TEST(PunctuationCommitLayerTests, CommitRulesTable) {
    using S = Step;
    // The table shows three joining rules. A punctuation commit appends with no space, so "Done" +
    // "Yes. " gives "DoneYes. ". A manual or quiet commit joins with one space, so "Done" + "next"
    // gives "Done next". A commit after text that already ends in a space adds none, and "Done."
    // commits as "Done. ".
    const std::vector<Case> cases = {
        {"no mark", {{S::partial, "hello world"}}, "", "hello world", std::nullopt, true},
        {"mark then words",
         {{S::partial, "Hi there. How are"}},
         "Hi there. ",
         "How are",
         CommitReason::punctuation("."),
         false},
        {"last mark wins", {{S::partial, "A. B? C"}}, "A. B? ", "C", CommitReason::punctuation("?"), false},
        {"gap kept", {{S::partial, "Hi.  there"}}, "Hi.  ", "there", CommitReason::punctuation("."), false},
        {"newline gap kept",
         {{S::partial, "Hi.\n there"}},
         "Hi.\n ",
         "there",
         CommitReason::punctuation("."),
         false},
        {"mark at end", {{S::partial, "Done."}}, "Done. ", "", CommitReason::punctuation("."), false},
        {"multibyte text",
         {{S::partial, "Ça va? très"}},
         "Ça va? ",
         "très",
         CommitReason::punctuation("?"),
         false},
        {"mark outside the set", {{S::partial, "one, two"}}, "", "one, two", std::nullopt, true},
        {"ghost replaced", {{S::partial, "hel"}, {S::partial, "hello"}}, "", "hello", std::nullopt, true},
        {"eou after punctuation: no doubled space",
         {{S::partial, "Hi there. How are"}, {S::eou, ""}},
         "Hi there. How are",
         "",
         CommitReason::endOfUtterance(),
         false},
        {"manual commit joins with one space",
         {{S::partial, "Done"}, {S::manual, ""}, {S::partial, "next"}, {S::manual, ""}},
         "Done next",
         "",
         CommitReason::manualCommit(),
         false},
        {"eou with nothing pending", {{S::eou, ""}}, "", "", CommitReason::endOfUtterance(), false},
        {"punctuation appends without joining space",
         {{S::partial, "Done"}, {S::manual, ""}, {S::partial, "Yes. ok"}},
         "DoneYes. ",
         "ok",
         CommitReason::punctuation("."),
         false},
        {"empty partial empties the ghost",
         {{S::partial, "abc"}, {S::partial, ""}},
         "",
         "",
         std::nullopt,
         true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        platform::concurrency::ManualClock clock;
        // A fresh clock and layer per case keep one case's timers out of the next; 0.8 is the
        // quiet time in seconds, as the timing test below shows.
        PunctuationCommitLayer layer(0.8, kMarks, true, clock);
        Recorder recorder;
        recorder.attach(layer);
        CommitLayerUpdate last;
        for (const auto& [step, text] : testCase.steps) {
            last = step == S::partial ? layer.processPartialText(text)
                   : step == S::eou   ? layer.processEOU()
                                      : layer.manualCommit();
        }
        EXPECT_EQ(last.committedText, testCase.committed);
        EXPECT_EQ(last.ghostText, testCase.ghost);
        EXPECT_EQ(last.totalText, testCase.committed + testCase.ghost);
        EXPECT_EQ(last.lastCommitReason, testCase.reason);
        // In the table, a case that ends on a punctuation, end-of-utterance or manual commit has
        // no pending timer. A partial that commits nothing leaves one running, even when its ghost
        // is empty.
        EXPECT_EQ(clock.pendingTimerCount(), testCase.timerRunning ? 1u : 0u);
        // Every step notifies exactly once, including an end of utterance with nothing pending.
        ASSERT_EQ(recorder.updates.size(), testCase.steps.size());
        EXPECT_EQ(recorder.updates.back().totalText, last.totalText);
    }
}

TEST(PunctuationCommitLayerTests, QuietTimeCommitsTheGhostThroughTheCallbackOnly) {
    platform::concurrency::ManualClock clock;
    PunctuationCommitLayer layer(0.8, kMarks, true, clock);
    Recorder recorder;
    recorder.attach(layer);

    layer.processPartialText("hel");
    clock.advance(500ms);
    layer.processPartialText("hello");  // restarts the full quiet time
    clock.advance(500ms);
    ASSERT_EQ(recorder.updates.size(), 2u);
    // 800 ms have now passed since "hello" (500 + 300), so the timer fires; the 1300 ms since
    // "hel" do not matter because the second partial restarted it.
    clock.advance(300ms);
    ASSERT_EQ(recorder.updates.size(), 3u);
    const auto& update = recorder.updates.back();
    EXPECT_EQ(update.committedText, "hello");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.totalText, "hello");
    // The quiet-time commit reaches only the callback, carrying the debounceTimeout reason.
    EXPECT_EQ(update.lastCommitReason, CommitReason::debounceTimeout());

    // The next quiet commit joins with one space.
    layer.processPartialText("world");
    // 1 s exceeds the 0.8 s quiet time, so "world" is committed after "hello" with one joining
    // space.
    clock.advance(1s);
    EXPECT_EQ(recorder.updates.back().committedText, "hello world");
}

TEST(PunctuationCommitLayerTests, TimerCommitsNothingWhenDisabledEmptyOrInvalidated) {
    struct TimerCase {
        const char* name;
        bool commitOnTimeout;
        std::string partial;
        bool resetBeforeExpiry;
    };
    const std::vector<TimerCase> cases = {
        {"commit on timeout off", false, "hello", false},
        {"empty ghost", true, "", false},
        {"reset before expiry", true, "hello", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        platform::concurrency::ManualClock clock;
        PunctuationCommitLayer layer(0.8, kMarks, testCase.commitOnTimeout, clock);
        Recorder recorder;
        recorder.attach(layer);
        layer.processPartialText(testCase.partial);
        if (testCase.resetBeforeExpiry) {
            layer.reset();
            // reset itself sends one update, with empty text and no commit reason.
            ASSERT_EQ(recorder.updates.size(), 2u);
            EXPECT_EQ(recorder.updates.back().totalText, "");
            EXPECT_FALSE(recorder.updates.back().lastCommitReason.has_value());
        }
        const auto before = recorder.updates.size();
        clock.advance(5s);
        // Five seconds is well past the quiet time, so an unchanged update count means the timer
        // committed nothing.
        EXPECT_EQ(recorder.updates.size(), before);
        // The ghost outlives an inactive timer and manualCommit still commits it; after reset
        // nothing is left, and an empty partial commits "".
        EXPECT_EQ(layer.manualCommit().committedText, testCase.resetBeforeExpiry ? "" : testCase.partial);
    }
}

TEST(PunctuationCommitLayerTests, PendingTimerDoesNotOutliveTheLayer) {
    platform::concurrency::ManualClock clock;
    auto layer = std::make_unique<PunctuationCommitLayer>(0.8, kMarks, true, clock);
    int calls = 0;
    layer->setUpdateCallback([&calls](const CommitLayerUpdate&) { ++calls; });
    layer->processPartialText("hello");
    // This is unique_ptr::reset, which destroys the layer while its quiet timer is pending; it is
    // not PunctuationCommitLayer::reset.
    layer.reset();
    clock.advance(2s);
    // Only the update from processPartialText arrived; the timer did not call back after the layer
    // was destroyed.
    EXPECT_EQ(calls, 1);
}
