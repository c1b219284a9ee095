#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/concurrency/Clock.hpp"
#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace tessaphone::testing {

/// What a loopback connection holds beyond what its client has read (the kernel's socket buffers, some
/// 3 to 4 MiB once a fast transfer has grown them), with room to spare: a client that stops reading at
/// a limit has made the hub send at most this much more.
inline constexpr std::size_t connectionSlack = 16 * 1024 * 1024;

/// An answer that never ends: `start`, then `repeat` over and over, well past `limit` and the slack (so
/// that a client without a limit still finishes).
inline FakeModelHub::Fault endlessAnswer(std::string start, std::string repeat, int64_t limit) {
    FakeModelHub::Fault fault;
    fault.status = 200;
    fault.body = std::move(start);
    fault.contentType = "application/json";
    fault.repeat = std::move(repeat);
    fault.repeatUpTo = static_cast<std::size_t>(limit) + 2 * connectionSlack;
    return fault;
}

/// A clock whose waits end at once: each sleep moves its time to the deadline and is recorded, so
/// retry back-offs can be checked without sleeping.
class SkippingClock final : public platform::concurrency::Clock {
public:
    TimePoint now() const override {
        std::lock_guard guard(mutex_);
        return now_;
    }
    platform::concurrency::Timer schedule(TimePoint deadline, std::function<void()> action) override {
        {
            std::lock_guard guard(mutex_);
            waits_.push_back(std::chrono::duration<double>(deadline - now_).count());
            if (deadline > now_) now_ = deadline;
        }
        action();
        return {};
    }
    /// The waits in seconds, in order.
    std::vector<double> waits() const {
        std::lock_guard guard(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1)};
    std::vector<double> waits_;
};

/// A fake hub the registry points at, no hub token, online, a temporary models folder, recorded logs,
/// and retries that do not wait.
class HubTest : public ::testing::Test {
protected:
    using FakeModelHub = testing::FakeModelHub;
    using Fault = FakeModelHub::Fault;

    void SetUp() override {
        savedBase_ = ModelRegistry::baseURL();
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
        HFClient::setOfflineMode(false);
        context_.clock = &clock_;
    }
    void TearDown() override {
        hub_.releaseHeldBodies();
        HFClient::setOfflineMode(false);
        ModelRegistry::setRevisionOverrides({});
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setBaseURL(savedBase_);
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void write(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    /// Every regular file under `folder`, hidden ones included, with the SHA-256 of its content, by
    /// relative path.
    static std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[std::filesystem::relative(entry.path(), folder).generic_string()] =
                    FakeModelHub::sha256Hex(read(entry.path()));
            }
        }
        return files;
    }

    /// Serves every regular file under `staging` as a file of `repo`, inside the repository's
    /// sub-folder when it has one.
    void publish(Repo repo, const std::filesystem::path& staging) {
        const auto folder = subPath(repo);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(staging)) {
            if (!entry.is_regular_file()) continue;
            const auto relative = std::filesystem::relative(entry.path(), staging).generic_string();
            hub_.addFile(remotePath(repo), folder ? *folder + "/" + relative : relative, read(entry.path()));
        }
    }

    /// Writes a repository with `write(folder)` into the folder `name` of the temporary folder (emptied
    /// first, so that a test can publish again) and serves that folder whole as `repo`; returns the folder.
    template <class Write>
    std::filesystem::path serveWritten(Repo repo, const std::string& name, Write&& write) {
        const auto folder = directory_.path() / name;
        std::filesystem::remove_all(folder);
        write(folder);
        hub_.addFolder(remotePath(repo), folder);
        return folder;
    }

    /// Messages logged so far, in order.
    std::vector<std::string> messages() const { return sink_.messages(); }
    bool logged(const std::string& fragment) const { return sink_.logged(fragment); }

    /// Requests for files (not listings).
    std::vector<FakeModelHub::RecordedRequest> fileRequests() const {
        std::vector<FakeModelHub::RecordedRequest> result;
        for (const auto& request : hub_.requests()) {
            if (request.path.find("/resolve/") != std::string::npos) result.push_back(request);
        }
        return result;
    }

    /// How many file requests have `fragment` in their path.
    size_t fileRequestsFor(const std::string& fragment) const {
        size_t count = 0;
        for (const auto& request : fileRequests()) count += request.path.find(fragment) != std::string::npos;
        return count;
    }

    platform::sys::ScopedEnvironmentValue token1_{"HF_TOKEN", std::nullopt};
    platform::sys::ScopedEnvironmentValue token2_{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    platform::sys::ScopedEnvironmentValue token3_{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};
    RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
    FakeModelHub hub_;
    TemporaryDirectory directory_;
    /// The models folder the tests hand to the managers.
    std::filesystem::path root_ = directory_.path() / "Models";
    SkippingClock clock_;
    DownloadContext context_;
    std::string savedBase_;
};


/// A hub test whose models folder (XDG_DATA_HOME) lies inside its temporary folder, for the model
/// families' tone sets that the fake hub serves.
class ToneHubTest : public HubTest {
protected:
    /// Writes a set into a staging folder with `write(folder)` and serves it as `repo`'s files.
    template <class Write>
    void publishWritten(Repo repo, Write&& write) {
        const auto staging = directory_ / "staging";
        write(staging);
        publish(repo, staging);
    }

    platform::sys::ScopedEnvironmentValue dataHome_{"XDG_DATA_HOME", (directory_.path() / "data").string()};
};

}  // namespace tessaphone::testing
