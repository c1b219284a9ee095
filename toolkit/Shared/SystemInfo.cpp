/*
 * Builds a one-line description of the host from a HostInfo and logs it at most once per process
 * through one shared reporter. The memory figures are each read from a fresh HostInfo. summary()
 * without arguments builds a HostInfo and hands it to the overload that takes one. logOnce goes
 * through SystemInfoReporter::shared(), whose flag lets only the first call of the process log.
 */
#include "toolkit/Shared/SystemInfo.hpp"

#include <string>

#include "platform/sys/ByteCount.hpp"

namespace tessaphone {

namespace SystemInfo {

std::string summary() {
    return summary(platform::sys::HostInfo());
}

std::string summary(const platform::sys::HostInfo& host) {
    // The chip falls back from the CPU model name to the hardware model name, and to "UnknownChip"
    // when neither is known.
    std::string chip = host.cpuModelName().value_or(host.hardwareModelName().value_or("UnknownChip"));
    std::string line = host.operatingSystemName();
    line += ", arch=" + platform::sys::HostInfo::machineArchitecture();
    line += ", chip=" + chip;
    // Active count first, then configured count: 8 active of 10 gives "cores=8/10".
    line += ", cores=" + std::to_string(platform::sys::HostInfo::activeProcessorCount()) + "/" +
            std::to_string(platform::sys::HostInfo::processorCount());
    line += ", mem=" + platform::sys::formatMemoryByteCount(host.physicalMemoryBytes());
    line += ", rosetta=";
    line += platform::sys::HostInfo::isTranslatedProcess() ? "true" : "false";
    return line;
}

void logOnce(const AppLogger& logger) {
    SystemInfoReporter::shared().logIfNeeded(logger);
}

std::optional<uint64_t> currentResidentMemoryBytes() {
    return platform::sys::HostInfo().currentResidentMemoryBytes();
}

std::optional<uint64_t> currentPhysicalFootprintBytes() {
    return platform::sys::HostInfo().currentPhysicalFootprintBytes();
}

std::optional<uint64_t> peakPhysicalFootprintBytes() {
    return platform::sys::HostInfo().peakPhysicalFootprintBytes();
}

std::optional<uint64_t> peakResidentMemoryBytes() {
    return platform::sys::HostInfo().peakResidentMemoryBytes();
}

}  // namespace SystemInfo

SystemInfoReporter& SystemInfoReporter::shared() {
    // A function-local static, so every caller gets the same reporter and C++ initialises it
    // exactly once, even under concurrent first calls.
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    {
        std::lock_guard guard(lock_);
        // The flag is set under the lock before logging, so a concurrent second caller returns at
        // once. The host line is built and logged outside the lock.
        if (didLog_) return;
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace tessaphone
