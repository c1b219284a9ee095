#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaphone::bench {

/// A child process spoken to one line at a time: commands are written to its stdin, each answered
/// by one line on its stdout. Its stderr is the benchmark's own, so that its complaints are seen.
/// The destructor asks it to quit (closes stdin), waits a moment, then kills and reaps it.
class WorkerProcess {
public:
    /// Starts `program` with `arguments`; `environment` entries are set (or replaced) on top of
    /// the benchmark's own environment. Throws std::runtime_error when it cannot be started.
    WorkerProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {});
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    /// Writes `command` and a newline, then reads the answer: its words after the first, which
    /// must be `expected` ("ok", "ready"). An answer "error <message>", the end of the output or
    /// no answer within `timeout` throw std::runtime_error naming the worker.
    std::vector<std::string> request(const std::string& command, const std::string& expected = "ok",
                                     std::chrono::seconds timeout = std::chrono::seconds(900));
    /// Reads one answer without writing anything first (the answer to starting up).
    std::vector<std::string> answer(const std::string& expected,
                                    std::chrono::seconds timeout = std::chrono::seconds(900));

    /// Every time-consuming step of a worker answers with a number of seconds as its first word.
    static double seconds(const std::vector<std::string>& words);

private:
    std::string readLine(std::chrono::seconds timeout);

    std::string name_;
    pid_t pid_ = -1;
    int input_ = -1;   ///< the child's stdin
    int output_ = -1;  ///< the child's stdout
    std::string buffered_;
};

/// The first `name` in the PATH that is an executable file, or an empty path.
std::filesystem::path findProgram(const std::string& name);

/// Runs `program` with `arguments` to its end, with stdout and stderr sent to /dev/null unless
/// `quiet` is false; returns its exit status (-1 when it could not be started or was killed).
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments, bool quiet);

}  // namespace tessaphone::bench
