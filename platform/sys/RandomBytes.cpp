/*
 * Fills a buffer from getrandom. It loops because a call may return fewer bytes than asked.
 * Interrupted calls are retried, and any other failure throws std::system_error carrying errno.
 */
#include "platform/sys/RandomBytes.hpp"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace platform::sys {

void fillRandomBytes(std::span<std::byte> bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<size_t>(count);
    }
}

}  // namespace platform::sys
