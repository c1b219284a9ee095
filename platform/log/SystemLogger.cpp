/*
 * Routes each entry to whatever sink currentSink() returns at call time, tagged with the subsystem
 * and category fixed at construction.
 */
#include "platform/log/SystemLogger.hpp"

#include <utility>

#include "platform/log/LogSink.hpp"

namespace platform::log {

SystemLogger::SystemLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLogger::isEnabled(LogType type) const {
    return currentSink().isEnabled(type);
}

void SystemLogger::log(LogType type, std::string_view message) const {
    // The sink is fetched once, so the isEnabled check and the write reach the same sink.
    LogSink& sink = currentSink();
    if (sink.isEnabled(type)) sink.write(subsystem_, category_, type, message);
}

}  // namespace platform::log
