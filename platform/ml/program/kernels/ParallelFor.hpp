#pragma once

#include <cstdint>
#include <functional>

/// A parallel loop for the kernels' own work (im2col, depthwise convolution),
/// on the process-wide thread pool.
///
/// The calling thread takes chunks too and waits only for chunks other threads
/// have already started, so the loop cannot deadlock when it is itself called
/// from a pool worker (a prediction run on the pool). Exceptions from `body` are
/// rethrown on the caller after every started chunk has finished.
namespace platform::ml::program {

/// Calls body(begin, end) for consecutive ranges covering [0, count), each at
/// least `grain` long (except the last).
void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

}  // namespace platform::ml::program
