/*
 * Runs a program in a child process with fork and execve. The child's environment is this
 * process's environment plus overrides and removals. Its output goes to a file, to /dev/null, or
 * stays inherited, and optional pipes carry lines to its stdin and from its stdout. reap records
 * the exit once in status_ (a negative signal number when killed), and isRunning, exitStatus,
 * waitForExit and terminate all read it. The destructor closes the pipes before terminating a
 * child that is still running.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// environ is read to copy this process's environment into the child's.
extern char** environ;

namespace tessaphone::testing {

ChildProcess::ChildProcess(Options options) : outputFile_(std::move(options.outputFile)) {
    // An empty argument list starts nothing.
    if (options.arguments.empty()) return;
    // Everything the child needs is prepared before the fork.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // Entries without '=' are skipped, and a later entry with the same name overrides an
        // earlier one.
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.environment) {
        // A nullopt override removes the variable instead of setting it.
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // These pointers point into strings that stay in scope until execve, which needs them
    // null-terminated.
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    for (auto& text : options.arguments)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string output = outputFile_.empty() ? std::string("/dev/null") : outputFile_.string();
    const bool inherit = options.inheritOutput;
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the executed program, except those dup2 places on
    // standard descriptors. If either pipe fails, the ends already opened are closed and nothing
    // is forked.
    if (options.pipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0) close(fd);
        return;
    }

    pid_ = fork();
    if (pid_ == 0) {
        const int fd = inherit ? -1 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // With pipes, stdout is moved onto the pipe after the output file, so only stderr stays in
        // the file.
        if (toChild[0] >= 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
        }
        // Its own process group, so that a test's terminal signals do not reach it twice.
        setpgid(0, 0);
        execve(argv[0], argv.data(), envp.data());
        // This is reached only when execve fails. _exit leaves the copied parent's stdio buffers
        // and exit handlers alone.
        _exit(127);
    }
    // The parent closes the child's ends, so end of file on the output pipe means the child closed
    // its stdout.
    if (toChild[0] >= 0) {
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (pid_ < 0) closePipes();
        // A program that ends must not take this process with it when it is written to.
        signal(SIGPIPE, SIG_IGN);
    }
}

ChildProcess::~ChildProcess() {
    // Closing the child's stdin first lets a child that reads it see end of file before it is
    // signalled.
    closePipes();
    if (pid_ > 0) terminate();
}

void ChildProcess::closePipes() {
    for (int* fd : {&input_, &output_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Partial writes are continued and EINTR is retried. The result is false on a write error or when
// there is no input pipe.
bool ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        const ssize_t count = write(input_, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return input_ >= 0;
}

// A whole buffered line is returned before any new read. A partial line stays buffered, and a wait
// is capped at 60 s per poll.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd poller{output_, POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t count = read(output_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        // End of file or an error returns nullopt, leaving any unterminated text in the buffer.
        if (count <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(count));
    }
    return std::nullopt;
}

void ChildProcess::reap(int options) {
    // Once status_ is set, later calls do nothing, because the child has already been waited for.
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (waitpid(pid_, &status, options) == pid_) {
        // A normal exit stores its code; a death by signal stores the negated signal, for example
        // SIGKILL 9 → -9.
        if (WIFEXITED(status))
            status_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            status_ = -WTERMSIG(status);
    }
}

bool ChildProcess::isRunning() {
    reap(WNOHANG);
    return pid_ > 0 && !status_;
}

std::optional<int> ChildProcess::exitStatus() {
    reap(WNOHANG);
    return status_;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms, returning nullopt if the child still runs at the deadline.
    while (isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exitStatus();
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds timeout) {
    if (!isRunning()) return status_;
    // SIGTERM gets the timeout to take effect. Only then is SIGKILL sent, followed by a blocking
    // wait.
    kill(pid_, SIGTERM);
    if (waitForExit(timeout)) return status_;
    kill(pid_, SIGKILL);
    reap(0);
    return status_;
}

std::string ChildProcess::output() const {
    // Returns whatever the child's output file holds now, or an empty string if it cannot be
    // opened.
    std::ifstream file(outputFile_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Searches PATH in order, with a fallback list when PATH is unset. It returns the first
    // executable regular file, or an empty path.
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    return {};
}

}  // namespace tessaphone::testing
