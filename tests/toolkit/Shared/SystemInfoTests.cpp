/*
 * Checks SystemInfo's one-line host summary, the memory figures it reads for this process, and the
 * once-only logging of that line. The fixture tests point HostInfo::Paths at files written into a
 * temporary directory. The OS name, chip and total memory then come from fixture text, while the
 * architecture and core counts still come from the live machine through uname and sysconf. The
 * reporter test installs a recording log sink and calls logIfNeeded from four threads at once.
 */
#include <unistd.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <thread>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/SystemInfo.hpp"

namespace tessaphone {
namespace {

using ::testing::MatchesRegex;
using testing::RecordingLogSink;
using testing::TemporaryDirectory;

void writeText(const std::filesystem::path& path, const std::string& text) {
    // Creates or truncates the file; a failure to write goes unchecked.
    std::ofstream(path) << text;
}

// Expected core suffix as online/configured processor counts, for example ", cores=8/8".
std::string liveTail() {
    return ", cores=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "/" +
           std::to_string(sysconf(_SC_NPROCESSORS_CONF));
}

// Expected architecture, taken from uname's machine field.
std::string machine() {
    utsname name{};
    uname(&name);
    return name.machine;
}

TEST(SystemInfoTest, HostLineFromFixtureFiles) {
    TemporaryDirectory folder;
    writeText(folder / "cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n\nprocessor\t: 1\n");
    writeText(folder / "meminfo", "MemTotal:       16777216 kB\nMemFree:         1024 kB\n");
    writeText(folder / "os-release",
              "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    platform::sys::HostInfo::Paths paths;
    paths.cpuinfo = folder / "cpuinfo";
    paths.meminfo = folder / "meminfo";
    paths.osRelease = folder / "os-release";

    // 16777216 kB of MemTotal is printed as "16 GB". PRETTY_NAME is chosen over NAME, and the chip
    // is the "model name" line.
    EXPECT_EQ(SystemInfo::summary(platform::sys::HostInfo(paths)),
              "Debian GNU/Linux 12 (bookworm), arch=" + machine() + ", chip=Example CPU @ 3.00GHz" +
                  liveTail() + ", mem=16 GB, rosetta=false");
}

// This cpuinfo has no model name, so the chip comes from the product name while the device-tree
// model file is missing.
TEST(SystemInfoTest, ChipFallsBackToTheMachineModelThenUnknownChip) {
    TemporaryDirectory folder;
    writeText(folder / "cpuinfo", "processor\t: 0\nBogoMIPS\t: 50.00\n");
    writeText(folder / "product_name", "Example Board 4\n");
    platform::sys::HostInfo::Paths paths;
    paths.cpuinfo = folder / "cpuinfo";
    paths.dmiProductName = folder / "product_name";
    paths.deviceTreeModel = folder / "missing";
    EXPECT_THAT(SystemInfo::summary(platform::sys::HostInfo(paths)),
                ::testing::HasSubstr(", chip=Example Board 4,"));

    paths.dmiProductName = folder / "missing";
    // With both fallback files missing, the chip becomes "UnknownChip".
    EXPECT_THAT(SystemInfo::summary(platform::sys::HostInfo(paths)),
                ::testing::HasSubstr(", chip=UnknownChip,"));
}

TEST(SystemInfoTest, HostLineOnThisMachine) {
    const std::string line = SystemInfo::summary();
    // Accepts any OS name and chip, and memory made of digits, dots or commas followed by a unit.
    EXPECT_THAT(line, MatchesRegex(".+, arch=" + machine() + ", chip=.+" + liveTail() +
                                   ", mem=[0-9.,]+ (KB|MB|GB|TB), rosetta=false"));
    std::cout << "host line: " << line << "\n";
}

TEST(SystemInfoTest, MemoryFiguresOfThisProcess) {
    auto resident = SystemInfo::currentResidentMemoryBytes();
    auto peakResident = SystemInfo::peakResidentMemoryBytes();
    // ASSERT stops the test before either empty optional is dereferenced.
    ASSERT_TRUE(resident && peakResident);
    EXPECT_GT(*resident, 0u);
    EXPECT_GE(*peakResident, *resident);
    ASSERT_TRUE(SystemInfo::currentPhysicalFootprintBytes().has_value());
    ASSERT_TRUE(SystemInfo::peakPhysicalFootprintBytes().has_value());
}

TEST(SystemInfoReporterTest, LogsTheHostLineOncePerReporter) {
    RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    AppLogger logger("AsrModels");

    SystemInfoReporter reporter;
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&] { reporter.logIfNeeded(logger); });
    for (auto& loader : loaders)
        loader.join();
    // Four concurrent logIfNeeded calls on one reporter produce exactly one entry.
    ASSERT_EQ(sink.entries().size(), 1u);  // four loaders, one line

    // The shared reporter adds at most one line, and none when an earlier test of this process (a
    // model load) has already made it log.
    SystemInfo::logOnce(logger);
    SystemInfo::logOnce(logger);
    SystemInfoReporter::shared().logIfNeeded(logger);

    auto entries = sink.entries();
    // At most one more line: either from this test's shared calls or none at all.
    ASSERT_LE(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.type, platform::log::LogType::info);
        EXPECT_EQ(entry.category, "AsrModels");
        EXPECT_EQ(entry.message, "Host environment: " + SystemInfo::summary());
    }
}

}  // namespace
}  // namespace tessaphone
