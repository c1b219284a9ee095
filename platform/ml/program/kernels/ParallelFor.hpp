#pragma once

#include <cstdint>
#include <functional>

/// A parallel loop for the kernels' own work (elementwise operations, normalisation,
/// copies, product blocks, im2col, depthwise convolution).
///
/// Loops run on a team of threads kept for them (one fewer than the process's thread
/// count, ThreadPool::processThreadCount()), which spin briefly between loops instead of
/// sleeping, so that a prediction's many short loops do not each wake threads up. Starting a
/// loop takes no lock and no allocation, and the caller always runs the first chunk itself.
/// One loop has the team at a time; a loop started meanwhile (predictions on several threads) is
/// helped by the process-wide thread pool instead, and a loop started inside a loop's body
/// runs on its thread alone. The calling thread takes chunks too and waits only for chunks
/// other threads have already started, so a loop cannot deadlock when it is itself called
/// from a pool worker (a prediction run on the pool). Exceptions from `body` are rethrown
/// on the caller after every started chunk has finished.
namespace platform::ml::program {

/// Calls body(begin, end) for consecutive ranges covering [0, count), each at
/// least `grain` long (except the last).
void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

}  // namespace platform::ml::program
