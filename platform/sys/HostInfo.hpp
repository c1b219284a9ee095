#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/ByteCount.hpp"

/// Facts about the machine and the running process, for the one-line host
/// description and memory diagnostics. Read from /proc, /sys, os-release,
/// sysconf and uname; the file locations can be replaced for tests.
///
/// Nothing here throws on odd or missing content: values that cannot be read
/// are nothing (optional results) or fall back as documented per function.
/// Each call reads afresh; nothing is cached.
namespace platform::sys {

class HostInfo {
public:
    /// Where the facts are read from; the defaults are the real locations.
    struct Paths {
        std::filesystem::path cpuinfo = "/proc/cpuinfo";
        std::filesystem::path meminfo = "/proc/meminfo";
        std::filesystem::path selfStatus = "/proc/self/status";
        /// Read first; `osReleaseFallback` is read only when this does not exist.
        std::filesystem::path osRelease = "/etc/os-release";
        std::filesystem::path osReleaseFallback = "/usr/lib/os-release";
        std::filesystem::path dmiProductName = "/sys/devices/virtual/dmi/id/product_name";
        std::filesystem::path deviceTreeModel = "/proc/device-tree/model";
    };

    HostInfo();
    explicit HostInfo(Paths paths);

    /// The distribution's PRETTY_NAME from os-release (values unquoted and
    /// unescaped per the os-release format); else NAME + " " + VERSION_ID (or
    /// NAME alone); else uname's sysname + " " + release ("Linux 6.1.0-18-amd64").
    std::string operatingSystemName() const;

    /// uname's machine: "x86_64", "aarch64", ...; "unknown" if uname fails.
    static std::string machineArchitecture();

    /// The CPU's name from cpuinfo: the first non-empty "model name" line; else
    /// (Arm machines often have none) "Hardware", then "Model". Nothing when
    /// none is readable.
    std::optional<std::string> cpuModelName() const;

    /// The machine's model: the DMI product name, else the device-tree model;
    /// nothing when unreadable, empty or a firmware placeholder such as
    /// "To be filled by O.E.M.".
    std::optional<std::string> hardwareModelName() const;

    /// Processors online now (Foundation's `activeProcessorCount`), at least 1.
    static int64_t activeProcessorCount();
    /// Processors configured (Foundation's `processorCount`), at least 1.
    static int64_t processorCount();

    /// MemTotal of meminfo; else physical pages times page size; 0 if neither.
    uint64_t physicalMemoryBytes() const;

    /// Whether the process runs under binary translation. Linux has no such
    /// switch for the process to observe (emulation through binfmt/QEMU presents
    /// the emulated machine), so this is always false.
    static bool isTranslatedProcess() { return false; }

    /// Resident set size now (VmRSS of /proc/self/status), in bytes.
    std::optional<uint64_t> currentResidentMemoryBytes() const;
    /// Peak resident set size (VmHWM), in bytes.
    std::optional<uint64_t> peakResidentMemoryBytes() const;

    /// Linux's nearest equivalent of the macOS "physical footprint" (memory the
    /// process is charged for): private anonymous memory plus shared memory plus
    /// swapped-out memory, RssAnon + RssShmem + VmSwap. File-backed pages (the
    /// program, mapped model files) are left out, as the footprint leaves out
    /// clean file-backed memory. Nothing when RssAnon is missing (kernels before
    /// 4.5) or any field is unreadable; a missing RssShmem or VmSwap counts as 0.
    std::optional<uint64_t> currentPhysicalFootprintBytes() const;

    /// Linux keeps no peak of the footprint above, so this is the best available
    /// peak: the resident high-water mark VmHWM (which includes file-backed
    /// pages, so it may exceed every current footprint value).
    std::optional<uint64_t> peakPhysicalFootprintBytes() const;

private:
    Paths paths_;
};

}  // namespace platform::sys
