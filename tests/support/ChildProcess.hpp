#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaphone::testing {

/// A program started by a test or a benchmark: given arguments and an environment
/// made of this process's environment with some variables set or removed, its
/// standard output and error going to a file (or staying the caller's). With
/// `pipes`, its standard input and output are pipes to this object instead, for
/// a program spoken to one line at a time (its error output still goes to the
/// file or the caller). When the object goes, the pipes are closed and a process
/// still running is asked to end (SIGTERM) and killed if it has not ended within
/// five seconds.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;  ///< the program first
        /// Variables to set; an empty optional removes the variable.
        std::map<std::string, std::optional<std::string>> environment;
        /// Where standard output and error go (/dev/null when empty).
        std::filesystem::path outputFile;
        /// Standard output and error stay the caller's (`outputFile` is not used).
        bool inheritOutput = false;
        /// Standard input and output are pipes to this object (writeLine, readLine).
        bool pipes = false;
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

    /// With `pipes`: writes `line` and a newline to its standard input; false when it no
    /// longer reads it.
    bool writeLine(const std::string& line);
    /// With `pipes`: the next line it writes on its standard output, without the newline;
    /// nothing when it closed its output (it ended) or wrote no whole line within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

private:
    void reap(int options);
    void closePipes();

    pid_t pid_ = -1;
    int input_ = -1;   // with pipes: its standard input
    int output_ = -1;  // with pipes: its standard output
    std::string buffered_;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
};

/// The first `name` in the PATH that is an executable file, or an empty path.
std::filesystem::path findProgram(const std::string& name);

}  // namespace tessaphone::testing
