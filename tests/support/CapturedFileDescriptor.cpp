/*
 * Redirects a descriptor into an anonymous temporary file with dup and dup2, keeping a duplicate
 * of the original, which the destructor restores. contents reads the file with pread at explicit
 * offsets, so the shared write position that captured output keeps appending at is left as it is.
 */
#include "tests/support/CapturedFileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaphone::testing {

CapturedFileDescriptor::CapturedFileDescriptor(int fd) : fd_(fd), savedFd_(-1), file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::system_error(errno, std::generic_category(), "tmpfile");
    // Flushing every stdio stream first keeps output buffered before the capture out of the file.
    std::fflush(nullptr);
    savedFd_ = ::dup(fd_);
    if (savedFd_ < 0 || ::dup2(::fileno(file_), fd_) < 0) {
        int error = errno;
        if (savedFd_ >= 0) ::close(savedFd_);
        std::fclose(file_);
        throw std::system_error(error, std::generic_category(), "dup2");
    }
}

CapturedFileDescriptor::~CapturedFileDescriptor() {
    // Flushing before restoring sends output buffered during the capture into the file, not to the
    // restored descriptor.
    std::fflush(nullptr);
    ::dup2(savedFd_, fd_);
    ::close(savedFd_);
    std::fclose(file_);
}

std::string CapturedFileDescriptor::contents() const {
    std::fflush(nullptr);
    std::string result;
    char buffer[4096];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
        if (n <= 0) break;
        result.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return result;
}

}  // namespace tessaphone::testing
