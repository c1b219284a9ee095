#include "platform/log/ConsoleLine.hpp"

#include <unistd.h>

#include <string>

#include "platform/sys/WriteAll.hpp"

namespace platform::log {

void consoleLine(std::string_view message) noexcept {
    try {
        std::string line(message);
        line += '\n';
        platform::sys::writeAll(STDERR_FILENO, line);
    } catch (...) {
        // No memory for the line: there is nothing sensible to report it to.
    }
}

}  // namespace platform::log
