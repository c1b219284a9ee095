#include "platform/log/LogSink.hpp"

#include <atomic>

#include "platform/log/JournalSink.hpp"

namespace platform::log {

namespace {

// Null until a test installs a sink; null means the journal.
std::atomic<LogSink*> installedSink{nullptr};

}  // namespace

LogSink& currentSink() {
    LogSink* sink = installedSink.load(std::memory_order_acquire);
    return sink != nullptr ? *sink : JournalSink::shared();
}

ScopedLogSink::ScopedLogSink(LogSink& sink) : previous_(installedSink.exchange(&sink)) {}

ScopedLogSink::~ScopedLogSink() {
    installedSink.store(previous_, std::memory_order_release);
}

}  // namespace platform::log
