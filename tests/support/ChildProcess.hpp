#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaphone::testing {

/// A program started by a test: given arguments and an environment made of
/// this process's environment with some variables set or removed, its
/// standard output and error going to a file. When the object goes, a process
/// still running is asked to end (SIGTERM) and killed if it has not ended
/// within five seconds.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;  ///< the program first
        /// Variables to set; an empty optional removes the variable.
        std::map<std::string, std::optional<std::string>> environment;
        /// Where standard output and error go (/dev/null when empty).
        std::filesystem::path outputFile;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// False when the program could not be started.
    bool isStarted() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    /// Whether it still runs (reaps it when it has ended).
    bool isRunning();
    /// The exit status once it has ended (-signal for a signal), else nothing.
    std::optional<int> exitStatus();
    /// Sends SIGTERM and waits up to `timeout` for the end; then kills it.
    /// Returns the exit status.
    std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Waits up to `timeout` for it to end by itself.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    /// What it wrote so far (from the output file).
    std::string output() const;

private:
    void reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
};

}  // namespace tessaphone::testing
