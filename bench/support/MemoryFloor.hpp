#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bench/support/Figures.hpp"

/// The machine's memory limit for steps bound by reading: how fast main memory is read, and how far
/// a measured step is from the time its bytes take at that speed.
///
/// The read bandwidth is that of a streaming read of a buffer several times the last-level cache
/// (at least 256 MiB, at most 1 GiB), by all the threads the runtime uses
/// (ThreadPool::processThreadCount()) and by one thread: the best of a few passes, so that a busy
/// machine lowers it as little as possible and the floor stays a floor. It is measured once per
/// process, by the benchmark `BM_MemoryReadBandwidth` where that runs, else when a figure first
/// needs it. Linking these helpers into a benchmark executable adds that benchmark and its figures
/// `memory_read_bandwidth_gbs` and `memory_read_bandwidth_1t_gbs` (GB/s, 10^9 bytes per second).
/// A step's floor is taken at the bandwidth of the threads the runtime uses, so a run under
/// TESSAPHONE_THREADS=1 prints the one-thread ratios under the same names.
namespace tessaphone::bench {

/// Read bandwidth in bytes per second, by all the runtime's threads or by one.
double memoryReadBandwidth(bool allThreads = true);

/// Seconds that reading `bytes` from main memory takes at the all-threads bandwidth.
double memoryFloorSeconds(double bytes);

/// Registers the figure `name` (unit "x"): the step's seconds (from the run's measurements; nothing
/// when its benchmark did not run) ÷ the memory floor of `bytesPerStep`, the bytes a step must read
/// (its weights in their stored precision and the caches it attends over).
bool addMemoryFloorFigure(std::string name, double bytesPerStep,
                          std::function<std::optional<double>(const Measurements&)> stepSeconds);

}  // namespace tessaphone::bench
