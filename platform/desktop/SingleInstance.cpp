#include "platform/desktop/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/sys/StandardPaths.hpp"

namespace platform::desktop {

namespace fs = std::filesystem;

namespace {

bool fillAddress(sockaddr_un& address, const fs::path& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

fs::path SingleInstance::runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    auto folder = platform::sys::temporaryDirectory() / ("vesk-runtime-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

namespace {

/// Whether the descriptor is open on the file at `path` (not on one removed since).
bool isSameFile(int fd, const fs::path& path) {
    struct stat held {};
    struct stat current {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& name, std::function<void()> onShowRequest, fs::path folder)
    : onShowRequest_(std::move(onShowRequest)) {
    if (folder.empty()) folder = runtimeFolder();
    socketPath_ = folder / (name + ".sock");
    lockPath_ = folder / (name + ".lock");
    int fd = -1;
    bool locked = false;
    // A copy that quits removes its lock file while it still holds it: a lock taken on a file that is
    // gone by then is taken again on the file that is there now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked || isSameFile(fd, lockPath_)) break;
        ::close(fd);
        fd = -1;
        locked = false;
    }
    if (locked) {
        lockFd_ = fd;
        sockaddr_un address;
        if (!fillAddress(address, socketPath_)) return;
        ::unlink(socketPath_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 4) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
            if (listenFd_ >= 0) ::close(listenFd_);
            listenFd_ = -1;
            return;
        }
        ::chmod(socketPath_.c_str(), 0600);
        listener_ = std::thread([this] { listen(); });
        return;
    }
    if (fd >= 0) ::close(fd);
    // Another copy runs: ask it to show itself.
    sockaddr_un address;
    if (!fillAddress(address, socketPath_)) return;
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return;
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char message[] = "show\n";
        [[maybe_unused]] auto written = ::write(client, message, sizeof message - 1);
    }
    ::close(client);
}

SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] auto written = ::write(wakeFd_[1], &byte, 1);
        listener_.join();
    }
    for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0) ::close(fd);
    if (lockFd_ >= 0) {
        // Nothing of this copy is left behind: the socket and, while still held, the lock file.
        ::unlink(socketPath_.c_str());
        ::unlink(lockPath_.c_str());
        ::close(lockFd_);
    }
}

void SingleInstance::listen() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        char buffer[16] = {};
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 1000) > 0 && ::read(client, buffer, sizeof buffer - 1) > 0 &&
            std::strncmp(buffer, "show", 4) == 0 && onShowRequest_)
            onShowRequest_();
        ::close(client);
    }
}

}  // namespace platform::desktop
