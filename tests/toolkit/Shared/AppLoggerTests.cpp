/*
 * Tests the logger's two outputs. Each message goes to the system log through the installed sink
 * as a record of type, subsystem, category and message, and warnings and above are also mirrored
 * as one timestamped line on standard error. The minimum level, console mirroring and default
 * subsystem are process-wide; tests change them and the fixture's TearDown restores them. Standard
 * error and output are captured by file descriptor, and the helpers split captured text at each
 * "\n[" and strip the 15-character time stamp after checking its form.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "platform/log/LogSink.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/LogConsole.hpp"

namespace tessaphone {
namespace {

using platform::log::LogType;
using Level = AppLogger::Level;
using testing::CapturedFileDescriptor;
using testing::RecordingLogSink;

/// Installs a recording sink and restores the process-wide settings the test changes.
class AppLoggerTest : public ::testing::Test {
protected:
    // Puts back debug level, mirroring on and the default subsystem so one test's changes do not
    // leak into the next.
    void TearDown() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::defaultSubsystem = "com.mirrowind";
    }

    RecordingLogSink sink;
    // Routes system-log entries to `sink` for the fixture's lifetime.
    platform::log::ScopedLogSink installed{sink};
};

/// The lines of standard-error output, checked against the exact format
/// "[HH:mm:ss.SSS] [LABEL] [Tessaphone.<category>] message".
std::vector<std::string> consoleLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        // Splitting only before "\n[" keeps a message with embedded newlines, such as
        // "multi\nline", in one piece; each piece keeps its trailing newline.
        size_t end = output.find("\n[", start);
        end = end == std::string::npos ? output.size() : end + 1;
        lines.push_back(output.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string withoutTime(const std::string& line) {
    // "[HH:mm:ss.SSS] " is 15 characters with its trailing space; a mismatch is reported but the
    // rest is still returned.
    const std::string time = line.substr(0, 15);
    EXPECT_THAT(time, ::testing::MatchesRegex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9][0-9][0-9]\] )"))
        << line;
    return line.substr(time.size());
}

TEST_F(AppLoggerTest, EachLevelGoesToTheSystemLogAndWarningsAndAboveToStandardError) {
    struct Case {
        void (AppLogger::*method)(std::string_view) const;
        LogType type;
        const char* consoleLine;  // without the time; null when nothing is mirrored
    };
    // A warning is written to the system log with the error type; debug, info and notice are not
    // mirrored.
    const Case cases[] = {
        {&AppLogger::debug, LogType::debug, nullptr},
        {&AppLogger::info, LogType::info, nullptr},
        {&AppLogger::notice, LogType::notice, nullptr},
        {&AppLogger::warning, LogType::error, "[WARN] [Tessaphone.AudioConverter] message\n"},
        {&AppLogger::error, LogType::error, "[ERROR] [Tessaphone.AudioConverter] message\n"},
        {&AppLogger::fault, LogType::fault, "[FAULT] [Tessaphone.AudioConverter] message\n"},
    };
    AppLogger logger("AudioConverter");
    for (const Case& c : cases) {
        std::string output;
        // Counting entries first lets each case check for exactly one new entry.
        size_t before = sink.entries().size();
        {
            // Standard error is captured only around the call, so the output holds just what this
            // level wrote.
            CapturedFileDescriptor stderrCapture(2);
            (logger.*c.method)("message");
            output = stderrCapture.contents();
        }
        auto entries = sink.entries();
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back().type, c.type);
        EXPECT_EQ(entries.back().subsystem, "com.mirrowind");
        EXPECT_EQ(entries.back().category, "AudioConverter");
        EXPECT_EQ(entries.back().message, "message");
        if (c.consoleLine == nullptr) {
            EXPECT_EQ(output, "");
        } else {
            auto lines = consoleLines(output);
            ASSERT_EQ(lines.size(), 1u) << output;
            EXPECT_EQ(withoutTime(lines[0]), c.consoleLine);
        }
    }
}

TEST_F(AppLoggerTest, TimeIsTheLocalTimeOfDay) {
    CapturedFileDescriptor stderrCapture(2);
    // The clock is read before logging so the stamp's hour and minute can be compared.
    time_t before = time(nullptr);
    AppLogger("Clock").warning("now");
    std::string line = stderrCapture.contents();
    tm local{};
    localtime_r(&before, &local);
    char hourMinute[8];
    // "[%02d:%02d" is 6 characters, matching the line's first six.
    std::snprintf(hourMinute, sizeof hourMinute, "[%02d:%02d", local.tm_hour, local.tm_min);
    // The minute can roll over between the two readings only at a minute boundary.
    if (local.tm_sec < 59) {
        EXPECT_EQ(line.substr(0, 6), hourMinute) << line;
    }
}

TEST_F(AppLoggerTest, MinimumLevelFiltersBothOutputsAndAppliesToExistingLoggers) {
    AppLogger logger("ASR");
    // Set after the logger is built, showing the level is read at each call.
    AppLogger::setMinimumLevel(Level::error);
    EXPECT_EQ(AppLogger::minimumLevel(), Level::error);

    CapturedFileDescriptor stderrCapture(2);
    // Warning and info fall below error and reach neither output.
    logger.warning("dropped");
    logger.info("dropped");
    logger.error("kept error");
    logger.fault("kept fault");

    auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "kept error");
    EXPECT_EQ(entries[1].message, "kept fault");
    auto lines = consoleLines(stderrCapture.contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutTime(lines[0]), "[ERROR] [Tessaphone.ASR] kept error\n");
    EXPECT_EQ(withoutTime(lines[1]), "[FAULT] [Tessaphone.ASR] kept fault\n");
}

TEST_F(AppLoggerTest, MirroringOffSilencesStandardErrorButNotTheSystemLog) {
    AppLogger logger("ASR");
    AppLogger::setMirrorsToConsole(false);
    EXPECT_FALSE(AppLogger::mirrorsToConsole());

    CapturedFileDescriptor stderrCapture(2);
    for (auto method : {&AppLogger::debug, &AppLogger::warning, &AppLogger::error, &AppLogger::fault}) {
        (logger.*method)("quiet");
    }
    EXPECT_EQ(stderrCapture.contents(), "");
    EXPECT_EQ(sink.entries().size(), 4u);
}

TEST_F(AppLoggerTest, DisabledSystemLogTypeWritesNoEntryButStillMirrors) {
    // Warnings use the error type, so disabling it in the sink drops the entry while mirroring
    // still happens.
    sink.disable(LogType::error);
    CapturedFileDescriptor stderrCapture(2);
    AppLogger("ASR").warning("still printed");
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(consoleLines(stderrCapture.contents()).size(), 1u);
}

TEST_F(AppLoggerTest, ConsoleLineAlwaysNamesTheModuleWhateverTheSubsystem) {
    // Subsystem first, then category; the console line shows only the category.
    AppLogger logger("com.tessaphone.tts", "G2PModel");
    CapturedFileDescriptor stderrCapture(2);
    logger.error("multi\nline");
    // The message's newline is kept as is and one newline ends the line.
    EXPECT_EQ(withoutTime(stderrCapture.contents()), "[ERROR] [Tessaphone.G2PModel] multi\nline\n");
    EXPECT_EQ(sink.entries().at(0).subsystem, "com.tessaphone.tts");
}

TEST_F(AppLoggerTest, DefaultSubsystemIsCapturedWhenTheLoggerIsBuilt) {
    AppLogger before("Before");
    // Loggers built afterwards take the new default; `before` keeps the value it captured.
    AppLogger::defaultSubsystem = "com.example.client";
    AppLogger after("After");
    EXPECT_EQ(before.subsystem(), "com.mirrowind");
    EXPECT_EQ(after.subsystem(), "com.example.client");

    before.info("a");
    after.info("b");
    auto entries = sink.entries();
    EXPECT_EQ(entries[0].subsystem, "com.mirrowind");
    EXPECT_EQ(entries[1].subsystem, "com.example.client");
}

/// Makes standard error unwritable (a read-only descriptor) for the object's lifetime.
class UnwritableStandardError {
public:
    // dup saves the real descriptor 2, then a read-only /dev/null takes its place so writes fail
    // with EBADF.
    UnwritableStandardError() : saved_(::dup(2)) {
        int readOnly = ::open("/dev/null", O_RDONLY);
        ::dup2(readOnly, 2);
        ::close(readOnly);
    }
    // Restores the saved descriptor to 2 and closes the duplicate.
    ~UnwritableStandardError() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST_F(AppLoggerTest, FailedConsoleWriteIsReportedOnStandardOutput) {
    CapturedFileDescriptor stdoutCapture(1);
    {
        UnwritableStandardError unwritable;
        AppLogger("ASR").warning("lost");
        LogConsole::shared().write(Level::error, "ASR", "lost too");
    }
    // In call order: the logger's mirror failure, then the direct console write's failure.
    EXPECT_EQ(stdoutCapture.contents(),
              "Failed to write to stderr: Bad file descriptor\n"
              "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
    // Only the logger's warning reaches the system log; the direct console write makes no entry.
    EXPECT_EQ(sink.entries().size(), 1u);
}

TEST(LogConsoleTest, WritesTheSameLineAsTheLogger) {
    CapturedFileDescriptor stderrCapture(2);
    LogConsole::shared().write(Level::notice, "Console", "hello");
    EXPECT_EQ(withoutTime(stderrCapture.contents()), "[NOTICE] [Tessaphone.Console] hello\n");
}

TEST(AppLoggerLevelTest, RawValuesAndOrder) {
    for (int64_t raw = 0; raw <= 5; ++raw) {
        // Raw values 0 to 5 map to the six levels and back; 6 and -1 map to none.
        auto level = platform::fromRawValue<Level>(raw);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(rawValue(*level), raw);
    }
    EXPECT_FALSE(platform::fromRawValue<Level>(6).has_value());
    EXPECT_FALSE(platform::fromRawValue<Level>(-1).has_value());
    EXPECT_LT(Level::notice, Level::warning);
    // The default configuration is debug level with mirroring on.
    EXPECT_EQ(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, true}));
}

TEST(AppLoggerConcurrencyTest, ConcurrentLoggingAndSettingsChangesAreSafe) {
    RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    CapturedFileDescriptor stderrCapture(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Thread 0 flips mirroring on each iteration while all four threads log, so only some
        // lines are mirrored, yet all 800 reach the sink.
        threads.emplace_back([t] {
            AppLogger logger("Thread" + std::to_string(t));
            for (int i = 0; i < 200; ++i) {
                if (t == 0) AppLogger::setMirrorsToConsole(i % 2 == 0);
                logger.warning("line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    AppLogger::setMirrorsToConsole(true);
    EXPECT_EQ(sink.entries().size(), 800u);
    // Every mirrored line is whole: each write is a complete line.
    for (const auto& line : consoleLines(stderrCapture.contents())) {
        std::string text = withoutTime(line);
        ASSERT_TRUE(text.ends_with("\n")) << text;
        text.pop_back();
        // The pattern fails any line holding text from another thread.
        EXPECT_THAT(text, ::testing::MatchesRegex(R"(\[WARN\] \[Tessaphone\.Thread[0-3]\] line [0-9]+)"));
    }
}

}  // namespace
}  // namespace tessaphone
