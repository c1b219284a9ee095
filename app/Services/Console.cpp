/*
 * Writes the line plus a newline to standard error (logLine) or standard output (printLine),
 * calling write again after a partial write until the whole text is out.
 */
#include "app/Services/Console.hpp"

#include <unistd.h>

#include <string>

namespace vesk::console {

namespace {
void writeLine(int fd, std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // An error or a zero-byte write drops the rest of the line without any report.
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}
}  // namespace

void logLine(std::string_view line) {
    writeLine(STDERR_FILENO, line);
}

void printLine(std::string_view line) {
    writeLine(STDOUT_FILENO, line);
}

}  // namespace vesk::console
