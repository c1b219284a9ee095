// Two processes downloading one repository into one models folder at the same time: both must end
// with the right files, the bytes must cross the wire about once, and no process may report success
// for a wrong file. The second process is the download_worker program built beside the tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"

extern char** environ;

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;

constexpr const char* remote = "tessaphone/diar-streaming-sortformer-coreml";
constexpr auto patience = std::chrono::seconds(60);  // only a guard against a hang

/// One run of download_worker, its standard output read through a pipe.
class WorkerProcess {
public:
    WorkerProcess(const std::string& hubURL, const fs::path& models) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = DOWNLOAD_WORKER_PATH;
        std::string url = hubURL;
        std::string folder = models.string();
        char* argv[] = {program.data(), url.data(), folder.data(), nullptr};
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
        if (error != 0) throw std::system_error(error, std::generic_category(), "spawn " + program);
    }
    ~WorkerProcess() {
        if (!reaped_) kill();
        ::close(fd_);
    }
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    /// Reads output until it holds `fragment`; false when the output ends first.
    bool waitForOutput(const std::string& fragment) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (output_.find(fragment) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    /// Waits for the process to end; its exit status (-1 when a signal ended it).
    int finish() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (readSome(deadline)) {
        }
        return reap();
    }

    void kill() {
        ::kill(pid_, SIGKILL);
        reap();
    }

    const std::string& output() const { return output_; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    int reap() {
        if (reaped_) return status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string output_;
};

std::string content(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

class CrossProcessDownloadTest : public testing::HubTest {};

TEST_F(CrossProcessDownloadTest, TwoProcessesShareOneModelsFolder) {
    enum class Start {
        together,         // both start at once
        whileFirstHolds,  // the second starts while the first is in the middle of the large file
        afterFirstDies,   // ... and the first is killed there; the second resumes its partial file
    };
    struct Case {
        const char* name;
        Start start;
        std::size_t heldAt;  // bytes of the large file the hub sends before holding the first transfer
        bool digests;        // whether the listing gives digests
    };
    const Case cases[] = {
        {"together, with digests", Start::together, 0, true},
        {"together, without digests", Start::together, 0, false},
        {"second waits at byte 0, with digests", Start::whileFirstHolds, 0, true},
        {"second waits at byte 0, without digests", Start::whileFirstHolds, 0, false},
        {"second waits mid-file, with digests", Start::whileFirstHolds, 1'500'000, true},
        {"second waits mid-file, without digests", Start::whileFirstHolds, 1'500'000, false},
        {"first dies early, with digests", Start::afterFirstDies, 1000, true},
        {"first dies early, without digests", Start::afterFirstDies, 1000, false},
        {"first dies mid-file, with digests", Start::afterFirstDies, 1'500'000, true},
        {"first dies mid-file, without digests", Start::afterFirstDies, 1'500'000, false},
    };
    const std::string weights = content(2'000'000, 7);
    const std::string large = "Model.mlmodelc/weights/weight.bin";
    const std::map<std::string, std::string> files = {{"Model.mlmodelc/coremldata.bin", content(20'000, 3)},
                                                      {large, weights},
                                                      {"config.json", "{\"a\":1}"}};

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelHub hub;
        FakeModelHub::FileOptions options;
        options.omitDigests = !c.digests;
        for (const auto& [path, bytes] : files)
            hub.addFile(remote, path, bytes, options);
        const std::string largePath = FakeModelHub::resolvePath(remote, "main", large);
        if (c.start != Start::together) {
            FakeModelHub::Fault hold;
            hold.holdAfterBytes = c.heldAt;
            hub.addFault(largePath, hold);
        }
        const fs::path models = directory_ / ("models" + std::to_string(index++));
        const fs::path partial = models / "sortformer" / (large + ".partial");

        auto first = std::make_unique<WorkerProcess>(hub.baseURL(), models);
        std::optional<WorkerProcess> second;
        if (c.start == Start::together) {
            second.emplace(hub.baseURL(), models);
        } else {
            hub.waitForHeldBodies(1);
            if (c.start == Start::afterFirstDies) {
                // Let the first process write what it was sent, so the second has a known place to resume.
                const auto deadline = std::chrono::steady_clock::now() + patience;
                const auto written = [&] {
                    std::error_code error;
                    const auto size = fs::file_size(partial, error);
                    return error ? 0 : size;
                };
                while (written() < c.heldAt && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ASSERT_EQ(fs::file_size(partial), c.heldAt);
            }
            second.emplace(hub.baseURL(), models);
            ASSERT_TRUE(second->waitForOutput("Waiting for another process")) << second->output();
            if (c.start == Start::afterFirstDies) {
                first->kill();
            } else {
                hub.releaseHeldBodies();
            }
        }
        if (c.start != Start::afterFirstDies) {
            EXPECT_EQ(first->finish(), 0) << first->output();
        }
        EXPECT_EQ(second->finish(), 0) << second->output();
        first.reset();

        for (const auto& [path, bytes] : files) {
            SCOPED_TRACE(path);
            EXPECT_EQ(read(models / "sortformer" / path), bytes);
            const std::string resolve = FakeModelHub::resolvePath(remote, "main", path);
            std::vector<FakeModelHub::RecordedRequest> fetches;
            for (const auto& request : hub.requests())
                if (request.path == resolve) fetches.push_back(request);
            if (c.start == Start::afterFirstDies && path == large) {
                // The killed transfer, then one resume from where it stopped.
                ASSERT_EQ(fetches.size(), 2u);
                EXPECT_FALSE(fetches[0].header("Range"));
                EXPECT_EQ(fetches[1].header("Range"), "bytes=" + std::to_string(c.heldAt) + "-");
            } else {
                EXPECT_EQ(fetches.size(), 1u);
            }
        }
        EXPECT_FALSE(fs::exists(partial));
    }
}

}  // namespace
}  // namespace tessaphone
