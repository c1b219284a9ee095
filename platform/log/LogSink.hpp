#pragma once

#include <string_view>

#include "platform/log/LogType.hpp"

namespace platform::log {

/// Where system-log entries go. The process has one current sink: the
/// systemd journal unless a test installs another with ScopedLogSink.
class LogSink {
public:
    virtual ~LogSink() = default;

    /// Whether entries of this kind are recorded at all; a disabled kind
    /// costs the caller nothing beyond this check.
    virtual bool isEnabled(LogType type) const = 0;

    /// Records one entry. Never fails towards the caller: an entry that
    /// cannot be delivered is dropped.
    virtual void write(std::string_view subsystem, std::string_view category, LogType type,
                       std::string_view message) = 0;
};

/// The sink entries currently go to.
LogSink& currentSink();

/// Installs a sink for the object's lifetime and restores the previous one
/// afterwards. Meant for tests; the sink must outlive the object.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink& sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink* previous_;
};

}  // namespace platform::log
