/*
 * Checks that SystemLogger sends its subsystem, category, log type and message to the sink
 * currently installed. ScopedLogSink installs a sink for one scope and brings back the previous
 * sink when the scope ends. The journal sink is the default, and the tests check how it maps each
 * log type to a syslog priority.
 */
#include <gtest/gtest.h>

#include "platform/log/JournalSink.hpp"
#include "platform/log/LogSink.hpp"
#include "platform/log/SystemLogger.hpp"
#include "tests/support/RecordingLogSink.hpp"

namespace platform::log {
namespace {

using tessaphone::testing::RecordingLogSink;

TEST(SystemLoggerTest, WritesSubsystemCategoryKindAndMessageToTheCurrentSink) {
    RecordingLogSink sink;
    // The recording sink replaces the current one until installed is destroyed at the end of the
    // test.
    ScopedLogSink installed(sink);

    SystemLogger logger("com.example.tests", "Recorder");
    // A message with an embedded newline reaches the sink as a single entry, unsplit.
    logger.log(LogType::error, "disk full\nsecond line");

    auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.example.tests");
    EXPECT_EQ(entries[0].category, "Recorder");
    EXPECT_EQ(entries[0].type, LogType::error);
    EXPECT_EQ(entries[0].message, "disk full\nsecond line");
}

TEST(SystemLoggerTest, DisabledKindsAreNotWritten) {
    RecordingLogSink sink;
    // The disabled type is set on the sink, and the logger's isEnabled reports it, which shows the
    // logger asks the sink.
    sink.disable(LogType::debug);
    ScopedLogSink installed(sink);

    SystemLogger logger("s", "c");
    EXPECT_FALSE(logger.isEnabled(LogType::debug));
    logger.log(LogType::debug, "dropped");
    logger.log(LogType::info, "kept");

    auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "kept");
}

TEST(SystemLoggerTest, ScopedSinkRestoresThePreviousSink) {
    RecordingLogSink outer;
    RecordingLogSink inner;
    ScopedLogSink installedOuter(outer);
    {
        ScopedLogSink installedInner(inner);
        // Nested scopes stack: the inner sink is current only inside its own block.
        EXPECT_EQ(&currentSink(), &inner);
    }
    EXPECT_EQ(&currentSink(), &outer);
}

TEST(JournalSinkTest, MapsKindsToSyslogPriorities) {
    // These are the standard syslog levels: debug 7, info 6, notice 5, error 3 and crit 2.
    const std::pair<LogType, int> cases[] = {
        {LogType::debug, 7}, {LogType::info, 6},  {LogType::notice, 5},
        {LogType::error, 3}, {LogType::fault, 2},
    };
    for (auto [type, priority] : cases)
        EXPECT_EQ(syslogPriority(type), priority);
}

TEST(JournalSinkTest, IsTheDefaultSinkAndNeverFailsWithoutAJournal) {
    // No ScopedLogSink is active here, so the current sink is the shared journal sink. The test
    // passes as long as logging does not throw.
    EXPECT_EQ(&currentSink(), &JournalSink::shared());
    // On a machine without a journal the entry is silently dropped.
    SystemLogger("com.example.tests", "JournalSinkTest").log(LogType::info, "journal sink test entry");
}

}  // namespace
}  // namespace platform::log
