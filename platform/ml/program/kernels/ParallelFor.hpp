#pragma once

#include <cstdint>
#include <functional>

/// A parallel loop for the kernels' own work (elementwise operations, normalisation,
/// copies, product blocks, im2col, depthwise convolution).
///
/// Loops run on a team of threads kept for them (one fewer than the process's thread
/// count, ThreadPool::processThreadCount()), which spin briefly between loops instead of
/// sleeping, so that a prediction's many short loops do not each wake threads up. Starting a
/// loop takes no lock and no allocation; each thread first takes the chunks of its own share of the
/// loop (the caller the first), then what is left of the others'.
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

/// How many parts to cut each of `groups` equal pieces of work into for a parallel loop on `threads`
/// threads, near the `parts` wanted: a count that makes the jobs (groups · count) a multiple of the
/// threads, so that every thread ends the loop with as many jobs as the others rather than some
/// waiting on the last round of a few. Fewer, larger parts are looked for first, down to half as many
/// (the jobs still at least one per thread), then more, up to twice as many; `parts` when no count in
/// that range shares evenly.
inline int64_t evenParts(int64_t groups, int64_t parts, int64_t threads) {
    if (groups <= 0 || parts <= 0 || threads <= 1) return parts;
    for (int64_t count = parts; count >= (parts + 1) / 2 && groups * count >= threads; --count)
        if (groups * count % threads == 0) return count;
    for (int64_t count = parts + 1; count <= 2 * parts; ++count)
        if (groups * count % threads == 0) return count;
    return parts;
}

}  // namespace platform::ml::program
