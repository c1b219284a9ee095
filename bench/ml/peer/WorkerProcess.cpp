/*
 * Starts child programs with posix_spawn, either to converse with them line by line or to run them
 * to completion. A WorkerProcess wires the child's stdin and stdout to two pipes and keeps the
 * parent's ends. request writes one command line, then answer reads one reply through readLine,
 * which buffers bytes across reads. The destructor closes both pipes, waits up to about five
 * seconds for the child to exit, then kills it. findProgram searches PATH for an executable, and
 * runProgram spawns a program and waits for its exit status.
 */
#include "bench/ml/peer/WorkerProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

// The process environment, copied by environmentWith so that children inherit it.
extern char** environ;

namespace tessaphone::bench {

namespace fs = std::filesystem;

namespace {

/// NAME=value strings of the current environment with `overrides` set on top.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // An inherited entry whose name is overridden is dropped here and re-added with its new
        // value below. Each override therefore appears exactly once.
        if (overrides.contains(text.substr(0, equals))) continue;
        entries.push_back(text);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers refer into `strings`, so that vector must outlive the result and must not change
// size. The trailing nullptr ends the array, as posix_spawn expects for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

/// Spawns `program`; the file actions say what becomes of its standard descriptors.
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // This is a mutable copy because pointers() needs non-const character data.
    std::vector<std::string> envp = environment;
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    pid_t pid = -1;
    // posix_spawn uses `program` as a path, without searching PATH. It returns an error number
    // rather than setting errno, which is why strerror takes `status`.
    const int status =
        ::posix_spawn(&pid, program.c_str(), actions, nullptr, argvPointers.data(), envPointers.data());
    if (status != 0)
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(status));
    return pid;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> result;
    std::string word;
    while (stream >> word)
        result.push_back(word);
    return result;
}

}  // namespace

WorkerProcess::WorkerProcess(const fs::path& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment)
    : name_(program.filename().string()) {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these descriptors out of the child. The dup2 actions below install fresh
    // copies on stdin and stdout, and those copies are not close-on-exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw std::runtime_error("cannot create a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    try {
        pid_ = spawn(program, arguments, environmentWith(environment), &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            ::close(fd);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were just closed in the parent. Without that, reading output_ would never
    // reach end-of-file after the child exits.
    input_ = toChild[1];
    output_ = fromChild[0];
    // A worker that dies must not take the benchmark with it through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

WorkerProcess::~WorkerProcess() {
    // Closing the child's stdin is the signal to quit, since the child reads end-of-file.
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0) return;
    // Fifty polls of 100 ms each give roughly five seconds before SIGKILL. The final waitpid reaps
    // the child so that no zombie remains.
    for (int waited = 0; waited < 50; ++waited) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(100000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> WorkerProcess::request(const std::string& command, const std::string& expected,
                                                std::chrono::seconds timeout) {
    const std::string line = command + "\n";
    size_t written = 0;
    while (written < line.size()) {
        // The loop covers short writes and interrupted writes. With SIGPIPE ignored, writing to a
        // dead child fails with an error, and that becomes the exception below.
        const ssize_t count = ::write(input_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw std::runtime_error(name_ + " stopped listening (" + command + ")");
        written += static_cast<size_t>(count);
    }
    return answer(expected, timeout);
}

std::vector<std::string> WorkerProcess::answer(const std::string& expected, std::chrono::seconds timeout) {
    const std::string line = readLine(timeout);
    auto result = words(line);
    if (result.empty() || result.front() != expected) {
        // For "error no such output", the message is "no such output". For a bare "error" with no
        // space, find returns npos, npos+1 wraps to 0, and the whole line is used.
        const std::string message = !result.empty() && result.front() == "error"
                                        ? line.substr(line.find(' ') + 1)
                                        : "answered: " + line;
        throw std::runtime_error(name_ + ": " + message);
    }
    // The expected word is removed, so "ready 1.25" yields {"1.25"}.
    result.erase(result.begin());
    return result;
}

double WorkerProcess::seconds(const std::vector<std::string>& words) {
    if (words.empty()) throw std::runtime_error("a worker answered without a time");
    // strtod yields 0 when the first word is not a number.
    return std::strtod(words.front().c_str(), nullptr);
}

std::string WorkerProcess::readLine(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // A single read may bring several lines, so the bytes after the first newline stay
        // buffered for the next call.
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error(name_ + " did not answer in time");
        pollfd poller{output_, POLLIN, 0};
        // Each wait is capped at 60 s so the millisecond count fits in an int. A timeout just
        // loops back to recheck the deadline.
        const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        // A read of zero bytes means the child closed its stdout.
        if (count <= 0) throw std::runtime_error(name_ + " ended without answering");
        buffered_.append(chunk, static_cast<size_t>(count));
    }
}

fs::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // This default search list is used when PATH is unset.
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        // access with X_OK also succeeds on searchable directories, hence the regular-file check.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
    }
    return {};
}

int runProgram(const fs::path& program, const std::vector<std::string>& arguments, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        // Opening /dev/null onto both descriptors discards the child's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    try {
        pid = spawn(program, arguments, environmentWith({}), &actions);
    } catch (const std::exception&) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // An interrupted wait is retried; any other failure reports -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal has no exit code and reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessaphone::bench
