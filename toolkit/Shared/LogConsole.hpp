#pragma once

#include <mutex>
#include <string_view>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// A serialised writer of log lines to standard error, in the same format as
/// the logger's console mirror. The logger itself writes its lines directly
/// on the calling thread; this is offered to clients that want their own
/// lines to look the same. Writes run one at a time.
class LogConsole {
public:
    static LogConsole& shared();

    /// Writes one line. If standard error cannot be written, says so on
    /// standard output; never fails towards the caller.
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex lock_;
};

}  // namespace tessaphone
