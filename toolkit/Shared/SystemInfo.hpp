#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sys/HostInfo.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// The host description logged in diagnostics, and the process's memory
/// figures.
namespace SystemInfo {

/// One line: "<distribution>, arch=<machine>, chip=<CPU model>,
/// cores=<active>/<configured>, mem=<physical memory>, rosetta=false".
/// The chip is the CPU model name, else the machine's model, else
/// "UnknownChip".
std::string summary();
std::string summary(const platform::sys::HostInfo& host);

/// Logs the host line through `logger`, once per process (see
/// SystemInfoReporter).
void logOnce(const AppLogger& logger);

std::optional<uint64_t> currentResidentMemoryBytes();
std::optional<uint64_t> currentPhysicalFootprintBytes();
std::optional<uint64_t> peakPhysicalFootprintBytes();
std::optional<uint64_t> peakResidentMemoryBytes();

}  // namespace SystemInfo

/// Logs the host line at most once: the model loaders call it before every
/// load, and only the first call of the process logs.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();

    /// Logs "Host environment: <host line>" at info level the first time.
    void logIfNeeded(const AppLogger& logger);

private:
    std::mutex lock_;
    bool didLog_ = false;
};

}  // namespace tessaphone
