/*
 * Measures the machine's main-memory read bandwidth once per process and registers figures that
 * compare a step's measured time with the time its bytes take at that bandwidth. A mapped buffer
 * several times the last-level cache is read by a chosen number of threads. Each thread sums a
 * contiguous share between two barriers, and the best of several passes is kept. bandwidths()
 * holds the all-threads and one-thread results in a function-local static, so the benchmark and
 * the figures share one measurement, whichever reaches it first. floorSteps() collects each floor
 * figure's step function, so that the bandwidth figures print whenever any of those steps ran.
 */
#include "bench/support/MemoryFloor.hpp"

#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"

namespace tessaphone::bench {

namespace {

// The buffer size is 4 × the larger of the L3 and L2 sizes, clamped to these bounds: a 32 MiB L3
// gives 128 MiB, which is raised to 256 MiB.
constexpr size_t kLeastBufferBytes = size_t{256} << 20;
constexpr size_t kLargestBufferBytes = size_t{1} << 30;
constexpr int kPasses = 5;

/// Σ of 64-bit words over [begin, end) (whole 128-byte runs; the sum only keeps the reads alive).
__attribute__((target("avx2"))) uint64_t sumWordsAvx2(const uint64_t* begin, const uint64_t* end) {
    // Four independent accumulators let the loads overlap instead of waiting on one chain of adds.
    // The aligned loads need 32-byte alignment, which the page-aligned mapping and shares in whole
    // 128-byte runs provide.
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    for (const uint64_t* p = begin; p + 16 <= end; p += 16) {
        a = _mm256_add_epi64(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
        b = _mm256_add_epi64(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 4)));
        c = _mm256_add_epi64(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 8)));
        d = _mm256_add_epi64(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 12)));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d)));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

uint64_t sumWords(const uint64_t* begin, const uint64_t* end) {
    // The CPU check runs once, on the first call, since the static is initialised only then.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return sumWordsAvx2(begin, end);
    uint64_t a = 0, b = 0, c = 0, d = 0;
    for (const uint64_t* p = begin; p + 4 <= end; p += 4) {
        a += p[0];
        b += p[1];
        c += p[2];
        d += p[3];
    }
    return a + b + c + d;
}

/// A buffer several times the last-level cache, on huge pages where the system gives them, every
/// page written (so that none reads as the shared zero page).
class ReadBuffer {
public:
    ReadBuffer() {
        const long lastLevel = std::max(::sysconf(_SC_LEVEL3_CACHE_SIZE), ::sysconf(_SC_LEVEL2_CACHE_SIZE));
        bytes_ = std::clamp(4 * static_cast<size_t>(std::max(lastLevel, 0L)), kLeastBufferBytes,
                            kLargestBufferBytes);
        void* address = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED) throw std::bad_alloc();
        ::madvise(address, bytes_, MADV_HUGEPAGE);
        words_ = static_cast<uint64_t*>(address);
        const size_t count = bytes_ / sizeof(uint64_t);
        // One write every 512 words, that is one per 4 KiB page, is enough to give every page its
        // own memory.
        for (size_t i = 0; i < count; i += 512)
            words_[i] = i;
    }
    ~ReadBuffer() { ::munmap(words_, bytes_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    const uint64_t* words() const { return words_; }
    size_t count() const { return bytes_ / sizeof(uint64_t); }
    size_t bytes() const { return bytes_; }

private:
    uint64_t* words_ = nullptr;
    size_t bytes_ = 0;
};

/// Bytes per second of the best of kPasses reads of the whole buffer by `threads` threads, each a
/// contiguous share, all started together.
double measure(const ReadBuffer& buffer, size_t threads) {
    std::atomic<uint64_t> sink{0};
    double best = 0;
    // Shares in whole 128-byte runs.
    const size_t runs = buffer.count() / 16;
    for (int pass = 0; pass < kPasses; ++pass) {
        // Each barrier counts the readers plus this thread, so the clock starts only once every
        // reader is ready and stops only once every reader has finished.
        std::barrier start(static_cast<std::ptrdiff_t>(threads + 1)),
            done(static_cast<std::ptrdiff_t>(threads + 1));
        // The jthreads join when this vector leaves scope at the end of the pass, which happens
        // before the barriers declared above it are destroyed.
        std::vector<std::jthread> readers;
        for (size_t t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                const uint64_t* first = buffer.words() + runs * t / threads * 16;
                const uint64_t* last = buffer.words() + runs * (t + 1) / threads * 16;
                start.arrive_and_wait();
                // Each sum goes into an atomic that is passed to DoNotOptimize, so the compiler
                // cannot drop the reads.
                sink += sumWords(first, last);
                done.arrive_and_wait();
            });
        start.arrive_and_wait();
        const auto began = std::chrono::steady_clock::now();
        done.arrive_and_wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        best = std::max(best, static_cast<double>(runs * 128) / seconds);
    }
    benchmark::DoNotOptimize(sink.load());
    return best;
}

struct Bandwidths {
    double allThreads = 0;
    double oneThread = 0;
};

const Bandwidths& bandwidths() {
    static const Bandwidths measured = [] {
        const ReadBuffer buffer;
        measure(buffer, 1);  // pages and caches settled before the passes that count
        Bandwidths result;
        result.allThreads = measure(buffer, platform::concurrency::ThreadPool::processThreadCount());
        result.oneThread = measure(buffer, 1);
        return result;
    }();
    return measured;
}

using StepSeconds = std::function<std::optional<double>(const Measurements&)>;

/// The step times of the floor figures registered (at static initialisation, before any run).
std::vector<StepSeconds>& floorSteps() {
    static std::vector<StepSeconds> steps;
    return steps;
}

void BM_MemoryReadBandwidth(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bandwidths());
    state.counters["all_threads_gbs"] = bandwidths().allThreads / 1e9;
    state.counters["one_thread_gbs"] = bandwidths().oneThread / 1e9;
}
BENCHMARK(BM_MemoryReadBandwidth)->Iterations(1)->Unit(benchmark::kMillisecond);

/// The bandwidth figures, printed when the bandwidth benchmark ran or a floor figure's step did.
const bool registered = [] {
    for (const bool all : {true, false})
        addFigure([all](const Measurements& m) -> std::optional<Figure> {
            // When the bandwidth benchmark was filtered out but a floor step ran,
            // memoryReadBandwidth below measures the bandwidth here, after all the benchmarks have
            // finished.
            const bool wanted = find(m, "BM_MemoryReadBandwidth/iterations:1").has_value() ||
                                std::any_of(floorSteps().begin(), floorSteps().end(),
                                            [&](const StepSeconds& step) { return step(m).has_value(); });
            if (!wanted) return std::nullopt;
            return Figure{all ? "memory_read_bandwidth_gbs" : "memory_read_bandwidth_1t_gbs",
                          memoryReadBandwidth(all) / 1e9, "GB/s"};
        });
    return true;
}();

}  // namespace

double memoryReadBandwidth(bool allThreads) {
    return allThreads ? bandwidths().allThreads : bandwidths().oneThread;
}

double memoryFloorSeconds(double bytes) {
    return bytes / memoryReadBandwidth(true);
}

bool addMemoryFloorFigure(std::string name, double bytesPerStep,
                          std::function<std::optional<double>(const Measurements&)> stepSeconds) {
    // A copy is stored before stepSeconds is moved into the lambda; in the other order the stored
    // function would be a moved-from one.
    floorSteps().push_back(stepSeconds);
    return addFigure([name = std::move(name), bytesPerStep,
                      stepSeconds = std::move(stepSeconds)](const Measurements& m) -> std::optional<Figure> {
        const auto seconds = stepSeconds(m);
        // A missing or non-positive time gives no figure. For example, 0.02 s for 1e9 bytes at
        // 1e11 bytes/s (a floor of 0.01 s) prints 2.
        if (!seconds || *seconds <= 0) return std::nullopt;
        return Figure{name, *seconds / memoryFloorSeconds(bytesPerStep), "x"};
    });
}

}  // namespace tessaphone::bench
