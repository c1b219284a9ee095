#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tessaphone::testing {

ChildProcess::ChildProcess(Options options) : outputFile_(std::move(options.outputFile)) {
    if (options.arguments.empty()) return;
    // Everything the child needs is prepared before the fork.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    for (auto& text : options.arguments)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string output = outputFile_.empty() ? std::string("/dev/null") : outputFile_.string();

    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        // Its own process group, so that a test's terminal signals do not reach it twice.
        setpgid(0, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) terminate();
}

void ChildProcess::reap(int options) {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (waitpid(pid_, &status, options) == pid_) {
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
    while (isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exitStatus();
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds timeout) {
    if (!isRunning()) return status_;
    kill(pid_, SIGTERM);
    if (waitForExit(timeout)) return status_;
    kill(pid_, SIGKILL);
    reap(0);
    return status_;
}

std::string ChildProcess::output() const {
    std::ifstream file(outputFile_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace tessaphone::testing
