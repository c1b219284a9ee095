// The model download road over loopback: one 256 MB file from the fake hub through FileDownloader (the
// resumable download with its stall watchdog and artifact checks), against the curl command-line tool
// fetching the same file from the same server.
// Headline figures: download_mb_per_s, and download_vs_curl_ratio = our speed / curl's speed.

#include <spawn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>

#include "bench/support/Figures.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/FileDownloader.hpp"

// Declared here so `posix_spawn` can pass this process's environment on to curl.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::FakeModelHub;

// 256 << 20 is 268,435,456 bytes, a multiple of 8, so the fill loop below covers every byte.
constexpr std::size_t fileBytes = 256u << 20;
constexpr const char* repo = "bench/model";
constexpr const char* curlPath = "/usr/bin/curl";

/// The hub serving the file, and a scratch folder removed at exit.
class Fixture {
public:
    // The fixed seed makes the file's contents the same on every run, so both benchmarks always
    // fetch identical bytes.
    Fixture() {
        std::string content(fileBytes, '\0');
        std::mt19937_64 generator(7);
        for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
            const uint64_t value = generator();
            std::memcpy(content.data() + i, &value, 8);
        }
        hub_.addFile(repo, "weights.bin", std::move(content));
        // Global setting: it points the model registry at the fake hub, and it is set once, before
        // the first download.
        tessaphone::ModelRegistry::setBaseURL(hub_.baseURL());
        // The process id keeps separate benchmark runs from sharing one scratch folder.
        folder_ = fs::temp_directory_path() / ("tessaphone-bench-download-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    ~Fixture() {
        // The error_code overload reports failure instead of throwing, so the destructor never
        // throws.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string url() const {
        return hub_.baseURL() + FakeModelHub::resolvePath(repo, "main", "weights.bin");
    }
    const fs::path& folder() const { return folder_; }

private:
    FakeModelHub hub_;
    fs::path folder_;
};

Fixture& fixture() {
    // Built on first use and kept to the end, so both benchmarks share one hub, one file and one
    // folder.
    static Fixture instance;
    return instance;
}

void BM_FileDownloader(benchmark::State& state) {
    auto& f = fixture();
    const auto request = platform::net::HTTPRequest(*platform::net::URL::parse(f.url()));
    const fs::path partial = f.folder() / "weights.bin.partial";
    for (auto _ : state) {
        const fs::path finished = tessaphone::FileDownloader::download(
            request, "weights.bin", static_cast<int64_t>(fileBytes), partial, {}, 1, 1.0, {}, std::nullopt);
        // The finished file is deleted with the clock stopped, so each timed iteration covers only
        // the download itself.
        state.PauseTiming();
        fs::remove(finished);
        state.ResumeTiming();
    }
    // Iterations times 256 MiB, from which the library reports a bytes-per-second rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_FileDownloader)->Unit(benchmark::kMillisecond);

void BM_Curl(benchmark::State& state) {
    auto& f = fixture();
    // With no executable curl the benchmark is skipped, and the ratio figure then has no curl run
    // to use.
    if (::access(curlPath, X_OK) != 0) {
        state.SkipWithError("/usr/bin/curl is not installed");
        return;
    }
    const std::string output = (f.folder() / "curl.bin").string();
    const std::string url = f.url();
    for (auto _ : state) {
        // `-s` silences curl's progress output; `-o` writes the body to the scratch file instead
        // of stdout.
        const char* argv[] = {curlPath, "-s", "-o", output.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, curlPath, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot start curl");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run counts only if curl exits normally with status 0 and the file is complete;
        // otherwise the benchmark stops with an error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(output) != fileBytes) {
            state.SkipWithError("curl failed");
            return;
        }
        state.PauseTiming();
        fs::remove(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    using tessaphone::bench::Figure;
    using tessaphone::bench::Measurements;
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto ours = tessaphone::bench::find(m, "BM_FileDownloader");
        if (!ours || ours->realSecondsPerIteration <= 0) return std::nullopt;
        // Decimal megabytes: 268,435,456 bytes in 0.5 s gives about 536.9 MB/s.
        return Figure{"download_mb_per_s",
                      static_cast<double>(fileBytes) / 1e6 / ours->realSecondsPerIteration, "MB/s"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto ours = tessaphone::bench::find(m, "BM_FileDownloader");
        const auto curl = tessaphone::bench::find(m, "BM_Curl");
        // A missing run or a zero time yields no figure rather than a division by zero.
        if (!ours || !curl || ours->realSecondsPerIteration <= 0 || curl->realSecondsPerIteration <= 0) {
            return std::nullopt;
        }
        // Both runs move the same bytes, so curl's time over ours equals our speed over curl's;
        // 2.0 means ours is twice as fast.
        return Figure{"download_vs_curl_ratio", curl->realSecondsPerIteration / ours->realSecondsPerIteration,
                      "x"};
    });
    return true;
}();

}  // namespace
