#include "platform/log/JournalSink.hpp"

#include <string>
#include <systemd/sd-journal.h>

namespace platform::log {

int syslogPriority(LogType type) {
    switch (type) {
        case LogType::debug:
            return 7;
        case LogType::info:
            return 6;
        case LogType::notice:
            return 5;
        case LogType::error:
            return 3;
        case LogType::fault:
            return 2;
    }
    return 5;
}

bool JournalSink::isEnabled(LogType) const {
    return true;
}

void JournalSink::write(std::string_view subsystem, std::string_view category, LogType type,
                        std::string_view message) {
    // The journal takes NUL-terminated fields; the views need not be.
    const std::string subsystemField(subsystem);
    const std::string categoryField(category);
    const std::string messageField(message);
    // A negative result means the journal is not reachable: the entry is dropped.
    (void)sd_journal_send("MESSAGE=%s", messageField.c_str(), "SUBSYSTEM=%s", subsystemField.c_str(),
                          "CATEGORY=%s", categoryField.c_str(), "PRIORITY=%d", syslogPriority(type), nullptr);
}

JournalSink& JournalSink::shared() {
    static JournalSink sink;
    return sink;
}

}  // namespace platform::log
