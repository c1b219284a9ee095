#pragma once

#include <string>
#include <sys/types.h>

namespace tessaphone::testing {

/// A private X server (Xvfb) for integration tests: started on a free display
/// chosen by the server itself (-displayfd), without TCP and without the
/// reset after the last client leaves (which would refuse the next test's
/// connection for a moment), and stopped when
/// the object goes. When Xvfb cannot start, isRunning() is false and
/// failure() says why, so that tests can skip with that message.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return pid_ > 0; }
    /// ":N", to pass to XOpenDisplay.
    const std::string& displayName() const { return displayName_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string displayName_;
    std::string failure_;
};

}  // namespace tessaphone::testing
