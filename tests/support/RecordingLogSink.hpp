#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/LogSink.hpp"

namespace tessaphone::testing {

/// A system-log sink that keeps every entry in memory. Install it with
/// platform::log::ScopedLogSink; kinds can be disabled to imitate a system
/// that does not record them.
class RecordingLogSink final : public platform::log::LogSink {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        platform::log::LogType type;
        std::string message;
    };

    bool isEnabled(platform::log::LogType type) const override {
        std::lock_guard guard(lock_);
        return disabled_.count(type) == 0;
    }

    void write(std::string_view subsystem, std::string_view category, platform::log::LogType type,
               std::string_view message) override {
        std::lock_guard guard(lock_);
        entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
    }

    void disable(platform::log::LogType type) {
        std::lock_guard guard(lock_);
        disabled_.insert(type);
    }

    std::vector<Entry> entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }

    /// The messages, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& entry : entries())
            result.push_back(entry.message);
        return result;
    }
    /// How many messages hold `fragment`.
    size_t count(std::string_view fragment) const {
        size_t found = 0;
        for (const auto& entry : entries())
            found += entry.message.find(fragment) != std::string::npos;
        return found;
    }
    /// Whether a message holds `fragment`.
    bool logged(std::string_view fragment) const { return count(fragment) > 0; }
    /// The messages logged under `category`, in order.
    std::vector<std::string> messages(std::string_view category) const {
        std::vector<std::string> result;
        for (const auto& entry : entries())
            if (entry.category == category) result.push_back(entry.message);
        return result;
    }
    /// How many messages start with `prefix`.
    size_t countStartingWith(std::string_view prefix) const {
        size_t found = 0;
        for (const auto& entry : entries())
            found += entry.message.starts_with(prefix);
        return found;
    }

private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::set<platform::log::LogType> disabled_;
};

}  // namespace tessaphone::testing
