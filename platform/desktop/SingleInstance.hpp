#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

/// One running copy of the application per user: the first copy holds a lock
/// file in the runtime folder ($XDG_RUNTIME_DIR) and listens on a socket next
/// to it; a later copy finds the lock taken, asks the first copy to show itself
/// through the socket and is told to exit. The first copy removes the lock file
/// and the socket when it ends.
namespace platform::desktop {

class SingleInstance {
public:
    /// The runtime folder: $XDG_RUNTIME_DIR, else a private folder in the
    /// temporary folder named after the user id.
    static std::filesystem::path runtimeFolder();

    /// Takes the lock "<name>.lock" in `folder` (the runtime folder when
    /// empty). When another copy holds it, asks that copy to show itself and
    /// `isPrimary()` is false. `onShowRequest` runs on the listener's own thread
    /// each time a later copy asks.
    SingleInstance(const std::string& name, std::function<void()> onShowRequest,
                   std::filesystem::path folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool isPrimary() const { return lockFd_ >= 0; }

private:
    void listen();

    std::filesystem::path socketPath_;
    std::filesystem::path lockPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::function<void()> onShowRequest_;
    std::thread listener_;
};

}  // namespace platform::desktop
