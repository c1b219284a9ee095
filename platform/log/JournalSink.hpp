#pragma once

#include "platform/log/LogSink.hpp"

namespace platform::log {

/// Sends entries to the systemd journal with the fields MESSAGE, SUBSYSTEM,
/// CATEGORY and PRIORITY. When no journal is reachable (a container, a
/// build machine) the entries are dropped silently, as the system log
/// would drop them under pressure.
class JournalSink final : public LogSink {
public:
    bool isEnabled(LogType type) const override;
    void write(std::string_view subsystem, std::string_view category, LogType type,
               std::string_view message) override;

    /// The process-wide instance that is the default sink.
    static JournalSink& shared();
};

}  // namespace platform::log
