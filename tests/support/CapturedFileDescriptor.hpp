#pragma once

#include <cstdio>
#include <string>

namespace tessaphone::testing {

/// Redirects a file descriptor (standard error by default) into a temporary
/// file for the object's lifetime, so a test can read exactly the bytes the
/// code under test wrote to it. The original descriptor comes back on
/// destruction.
class CapturedFileDescriptor {
public:
    explicit CapturedFileDescriptor(int fd = 2);
    ~CapturedFileDescriptor();
    CapturedFileDescriptor(const CapturedFileDescriptor&) = delete;
    CapturedFileDescriptor& operator=(const CapturedFileDescriptor&) = delete;

    /// Everything written to the descriptor since the capture began.
    std::string contents() const;

private:
    int fd_;
    int savedFd_;
    std::FILE* file_;
};

}  // namespace tessaphone::testing
