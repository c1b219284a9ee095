#include <gtest/gtest.h>
#include <string>
#include <sys/utsname.h>

#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/HostInfo.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::sys {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;
using namespace std::string_view_literals;

/// Host facts read from fixture files in a temporary folder; a fixture that is
/// not written is a missing file.
class HostInfoFixtureTest : public ::testing::Test {
protected:
    HostInfo::Paths paths() const {
        HostInfo::Paths paths;
        paths.cpuinfo = folder_ / "cpuinfo";
        paths.meminfo = folder_ / "meminfo";
        paths.selfStatus = folder_ / "status";
        paths.osRelease = folder_ / "os-release";
        paths.osReleaseFallback = folder_ / "usr-lib-os-release";
        paths.dmiProductName = folder_ / "product_name";
        paths.deviceTreeModel = folder_ / "model";
        return paths;
    }
    HostInfo host() const { return HostInfo(paths()); }

    void write(const char* name, std::string_view content) { writeFileAtomically(folder_ / name, content); }
    void remove(const char* name) { fs::remove(folder_ / name); }

    static std::string unameName() {
        utsname info{};
        ::uname(&info);
        return std::string(info.sysname) + " " + info.release;
    }

    TemporaryDirectory folder_;
};

constexpr std::string_view x86Cpuinfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 154\n"
    "model name\t: 12th Gen Intel(R) Core(TM) i7-12700H\n"
    "flags\t\t: fpu vme de pse\n"
    "\n"
    "processor\t: 1\n"
    "model name\t: 12th Gen Intel(R) Core(TM) i7-12700H\n";

constexpr std::string_view armCpuinfo =
    "processor\t: 0\n"
    "BogoMIPS\t: 108.00\n"
    "Features\t: fp asimd evtstrm crc32 cpuid\n"
    "CPU implementer\t: 0x41\n"
    "CPU part\t: 0xd08\n"
    "\n"
    "Hardware\t: BCM2835\n"
    "Revision\t: c03111\n"
    "Model\t\t: Raspberry Pi 4 Model B Rev 1.1\n";

TEST_F(HostInfoFixtureTest, CpuModelNameFromModelNameThenHardwareThenModel) {
    struct Case {
        const char* name;
        std::string_view cpuinfo;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"x86", x86Cpuinfo, "12th Gen Intel(R) Core(TM) i7-12700H"},
        {"arm with hardware", armCpuinfo, "BCM2835"},
        {"arm with model only", "processor\t: 0\nCPU part\t: 0xd08\nModel\t\t: Raspberry Pi 4\n",
         "Raspberry Pi 4"},
        {"empty model name skipped", "model name\t:\nHardware\t:  SoC X \n", "SoC X"},
        {"nothing usable", "processor\t: 0\nBogoMIPS\t: 50.00\n", std::nullopt},
        {"garbage", "\0\xff:::\n\n:\nmodel name"sv, std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("cpuinfo", c.cpuinfo);
        EXPECT_EQ(host().cpuModelName(), c.expected);
    }
    remove("cpuinfo");
    EXPECT_EQ(host().cpuModelName(), std::nullopt);
}

TEST_F(HostInfoFixtureTest, OperatingSystemNameFollowsTheOsReleaseFormat) {
    struct Case {
        const char* name;
        std::string_view osRelease;
        std::string expected;
    };
    const Case cases[] = {
        {"double quoted", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quoted is literal", R"(PRETTY_NAME='Literal "$HOME" \n')", R"(Literal "$HOME" \n)"},
        {"escapes in double quotes", R"(PRETTY_NAME="Say \"hi\" \\ \$5 \`x\` \n")",
         R"(Say "hi" \ $5 `x` \n)"},
        {"unquoted with escaped space", "PRETTY_NAME=Plain\\ Linux\n", "Plain Linux"},
        {"comments, blanks, indentation", "# PRETTY_NAME=\"Not this\"\n\n   PRETTY_NAME=\"Indented\"  \n",
         "Indented"},
        {"first assignment wins", "PRETTY_NAME=First\nPRETTY_NAME=Second\n", "First"},
        {"no pretty name", "NAME=\"Fedora Linux\"\nVERSION_ID=39\n", "Fedora Linux 39"},
        {"empty pretty name", "PRETTY_NAME=\"\"\nNAME=Arch\n", "Arch"},
        {"unterminated quote ignored", "PRETTY_NAME=\"broken\nNAME=Foo\nVERSION_ID='1.0'\n", "Foo 1.0"},
        {"crlf line ends", "PRETTY_NAME=\"Windows Edited\"\r\n", "Windows Edited"},
        {"nothing usable", "ID=debian\nVERSION_ID=12\n", unameName()},
        {"garbage", "\xff\xfe=\0=\"\n=x\n"sv, unameName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("os-release", c.osRelease);
        EXPECT_EQ(host().operatingSystemName(), c.expected);
    }
}

TEST_F(HostInfoFixtureTest, OperatingSystemNameReadsTheFallbackOnlyWhenTheFirstFileIsMissing) {
    write("usr-lib-os-release", "PRETTY_NAME=\"From usr lib\"\n");
    EXPECT_EQ(host().operatingSystemName(), "From usr lib");

    write("os-release", "ID=x\n");
    EXPECT_EQ(host().operatingSystemName(), unameName());

    remove("os-release");
    remove("usr-lib-os-release");
    EXPECT_EQ(host().operatingSystemName(), unameName());
}

TEST_F(HostInfoFixtureTest, HardwareModelNameFromDmiThenDeviceTree) {
    write("product_name", "Precision 5570\n");
    write("model", "Raspberry Pi 4 Model B Rev 1.4\0"sv);
    EXPECT_EQ(host().hardwareModelName(), "Precision 5570");

    for (std::string_view unusable : {"", "  \n", "To Be Filled By O.E.M.\n", "Default string\n"}) {
        SCOPED_TRACE(std::string(unusable));
        write("product_name", unusable);
        EXPECT_EQ(host().hardwareModelName(), "Raspberry Pi 4 Model B Rev 1.4");
    }
    remove("product_name");
    EXPECT_EQ(host().hardwareModelName(), "Raspberry Pi 4 Model B Rev 1.4");
    remove("model");
    EXPECT_EQ(host().hardwareModelName(), std::nullopt);
}

TEST_F(HostInfoFixtureTest, PhysicalMemoryFromMemTotalElseSysconf) {
    write("meminfo", "MemTotal:       16303340 kB\nMemFree:         1041384 kB\nHugePages_Total:       0\n");
    EXPECT_EQ(host().physicalMemoryBytes(), 16303340ull * 1024);

    const uint64_t fromSysconf = HostInfo(HostInfo::Paths{.meminfo = ""}).physicalMemoryBytes();
    EXPECT_GT(fromSysconf, 0u);
    for (std::string_view broken : {"MemFree: 10 kB\n", "MemTotal: lots kB\n", "MemTotal: 12 MB\n",
                                    "MemTotal: 99999999999999999999999 kB\n", "MemTotal:\n", ""}) {
        SCOPED_TRACE(std::string(broken));
        write("meminfo", broken);
        EXPECT_EQ(host().physicalMemoryBytes(), fromSysconf);
    }
}

constexpr std::string_view fullStatus =
    "Name:\tvesk\n"
    "Umask:\t0022\n"
    "State:\tS (sleeping)\n"
    "VmPeak:\t  412000 kB\n"
    "VmHWM:\t    9000 kB\n"
    "VmRSS:\t    8000 kB\n"
    "RssAnon:\t    5000 kB\n"
    "RssFile:\t    2500 kB\n"
    "RssShmem:\t     500 kB\n"
    "VmSwap:\t     100 kB\n"
    "Threads:\t4\n";

TEST_F(HostInfoFixtureTest, ProcessMemoryFromStatus) {
    write("status", fullStatus);
    auto info = host();
    EXPECT_EQ(info.currentResidentMemoryBytes(), 8000u * 1024);
    EXPECT_EQ(info.peakResidentMemoryBytes(), 9000u * 1024);
    EXPECT_EQ(info.currentPhysicalFootprintBytes(), (5000u + 500 + 100) * 1024);
    EXPECT_EQ(info.peakPhysicalFootprintBytes(), 9000u * 1024);
}

TEST_F(HostInfoFixtureTest, ProcessMemoryWithMissingOrBrokenFields) {
    struct Case {
        const char* name;
        std::string_view status;
        std::optional<uint64_t> resident, peak, footprint;
    };
    const Case cases[] = {
        {"no memory lines (kernel thread)", "Name:\tkthreadd\nState:\tS\n", {}, {}, {}},
        {"old kernel without RssAnon", "VmHWM:\t 20 kB\nVmRSS:\t 10 kB\nVmSwap:\t 0 kB\n", 10240, 20480, {}},
        {"no RssShmem, no VmSwap", "RssAnon:\t 7 kB\n", {}, {}, 7168},
        {"garbage numbers",
         "VmRSS:\t ten kB\nVmHWM:\t -5 kB\nRssAnon:\t 3 kB\nVmSwap:\t 1x kB\n",
         {},
         {},
         {}},
        {"missing unit", "VmRSS:\t 10\nVmHWM:\t 12 kB trailing\n", {}, {}, {}},
        {"overflow",
         "VmRSS:\t 18446744073709551615 kB\nRssAnon:\t 18014398509481983 kB\nVmSwap:\t 1 kB\n",
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("status", c.status);
        auto info = host();
        EXPECT_EQ(info.currentResidentMemoryBytes(), c.resident);
        EXPECT_EQ(info.peakResidentMemoryBytes(), c.peak);
        EXPECT_EQ(info.currentPhysicalFootprintBytes(), c.footprint);
    }
    remove("status");
    EXPECT_EQ(host().currentResidentMemoryBytes(), std::nullopt);
    EXPECT_EQ(host().peakPhysicalFootprintBytes(), std::nullopt);
}

TEST(HostInfoTest, ValuesOnThisMachineArePlausible) {
    HostInfo host;
    EXPECT_FALSE(host.operatingSystemName().empty());
    EXPECT_FALSE(HostInfo::machineArchitecture().empty());
    EXPECT_NE(HostInfo::machineArchitecture(), "unknown");
    EXPECT_GE(HostInfo::activeProcessorCount(), 1);
    EXPECT_GE(HostInfo::processorCount(), HostInfo::activeProcessorCount());
    EXPECT_GT(host.physicalMemoryBytes(), 64u * 1024 * 1024);
    EXPECT_FALSE(HostInfo::isTranslatedProcess());
    if (auto cpu = host.cpuModelName()) {
        EXPECT_FALSE(cpu->empty());
    }
    if (auto model = host.hardwareModelName()) {
        EXPECT_FALSE(model->empty());
    }

    auto resident = host.currentResidentMemoryBytes();
    auto peak = host.peakResidentMemoryBytes();
    auto footprint = host.currentPhysicalFootprintBytes();
    ASSERT_TRUE(resident && peak && footprint);
    EXPECT_GT(*resident, 0u);
    EXPECT_GE(*peak, *resident);
    EXPECT_GT(*footprint, 0u);
    EXPECT_LT(*resident, host.physicalMemoryBytes());
    auto peakFootprint = host.peakPhysicalFootprintBytes();  // read later: the peak may have grown
    ASSERT_TRUE(peakFootprint);
    EXPECT_GE(*peakFootprint, *peak);
}

}  // namespace
}  // namespace platform::sys
