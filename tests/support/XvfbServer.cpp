/*
 * Starts Xvfb as a child process and learns its display number over a pipe. The constructor forks,
 * gives the child the pipe's write end as the -displayfd descriptor, and reads one line from the
 * read end within 15 seconds. On success pid_ and displayName_ are set. On any failure the child
 * is stopped, pid_ stays -1 and failure_ holds the reason. The destructor stops and reaps the
 * server only when it was started.
 */
#include "tests/support/XvfbServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/wait.h>

namespace tessaphone::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);

}  // namespace

XvfbServer::XvfbServer() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program started by exec; the child dups the write end
    // below to get a descriptor without the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        failure_ = std::string("cannot fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The child keeps only the pipe's write end (without close-on-exec) and a quiet stderr.
        int writeFd = dup(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::string fd = std::to_string(writeFd);
        // With -displayfd, Xvfb writes its display number and a newline to that descriptor once it
        // accepts connections.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails; the parent reads status 127 as Xvfb not being installed.
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 if the child exits without writing, which
    // ends the loop at once.
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool complete = false;
    while (!complete) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fds[0], POLLIN, 0};
        int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        ssize_t got = read(fds[0], &c, 1);
        if (got <= 0) break;
        // A newline ends the number, and a newline with no digits before it counts as failure. For
        // example, "99\n" yields the display name ":99".
        if (c == '\n') {
            complete = !number.empty();
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!complete) {
        // The child may still be running or may already have exited; SIGTERM followed by waitpid
        // reaps it either way and gives the status that tells the two failure messages apart.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        failure_ = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "Xvfb is not installed"
                                                                   : "Xvfb did not report a display";
        return;
    }
    pid_ = pid;
    displayName_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // Retries waitpid when a signal interrupts it, so the server is reaped before the object goes.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tessaphone::testing
