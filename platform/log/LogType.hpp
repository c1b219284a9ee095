#pragma once

namespace platform::log {

/// The kinds of system-log entry, from least to most severe. A logger maps
/// its own levels onto these; the journal sink maps them onto syslog
/// priorities.
enum class LogType {
    debug,
    info,
    notice,  ///< the default kind of entry
    error,
    fault,
};

/// The syslog priority (0 = emergency ... 7 = debug) the journal records for
/// an entry of this kind.
int syslogPriority(LogType type);

}  // namespace platform::log
