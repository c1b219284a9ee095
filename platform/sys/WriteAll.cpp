/*
 * Repeats write(2) on the unwritten rest until nothing is left. EINTR retries, and any other error
 * returns its errno with the rest unwritten.
 */
#include "platform/sys/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform::sys {

int writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace platform::sys
