#include "FastClusterWrapper/CentroidLinkage.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Agglomerative clustering under centroid linkage with a lazily updated nearest-neighbour heap.
// Every merge makes a new node (n, n + 1, …) whose centroid is the size-weighted mean of its two
// parts; a node's nearest-neighbour candidate is always a node of lower index, and is recomputed
// only when the node reaches the top of the heap after its candidate was merged away. No n × n
// matrix is ever stored.
//
// The distance walks (every point's nearest lower point at the start, and each walk of the active
// list for a new or orphaned node) are split into consecutive ranges run on the shared thread pool,
// as many threads as the process's thread policy allows. Each range keeps its own lowest-index
// minimum and the ranges are combined in index order with the same strict comparison, and every
// distance is computed with the same summation order whichever kernel computes it, so the merges
// are the same bits as a walk on one thread.
//
// Walks skip the nodes that cannot be nearest. Every node keeps its distances to a few pivots (input
// points chosen far apart); by the triangle inequality |d(x, p) − d(y, p)| bounds d(x, y) from
// below, and a node whose bound, less a margin that covers the rounding of every distance involved,
// lies strictly above a distance the walk has already computed (or will compute: the node of the
// smallest bound, measured first) can be neither the smallest distance nor tied with it. Only such
// nodes are skipped, so the walk finds the same distance and the same lowest-index node, bit for
// bit; on clustered embeddings most of the other clusters' nodes are skipped.

namespace {

using NodeId = uint32_t;

constexpr uint64_t idLimit = uint64_t{1} << 31;

struct NaNDistance : std::runtime_error {
    NaNDistance() : std::runtime_error("centroid distance is not a number") {}
};

// Squared distance over `count` values, summed with fused multiply-adds in eight independent lanes
// (lane k takes the values at positions k, k + 8, …, so the sum is not bound by the latency of one
// accumulator), the lanes then added pairwise. Both versions below give the same bits.
double squaredDistancePortable(const double* x, const double* y, size_t count) {
    double lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 8; ++k) {
            const double d = x[i + k] - y[i + k];
            lane[k] = std::fma(d, d, lane[k]);
        }
    for (size_t k = 0; i < count; ++i, ++k) {
        const double d = x[i] - y[i];
        lane[k] = std::fma(d, d, lane[k]);
    }
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

__attribute__((target("avx2,fma"))) double squaredDistanceFma(const double* x, const double* y, size_t count) {
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i));
        const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4));
        low = _mm256_fmadd_pd(d0, d0, low);
        high = _mm256_fmadd_pd(d1, d1, high);
    }
    alignas(32) double lane[8];
    _mm256_store_pd(lane, low);
    _mm256_store_pd(lane + 4, high);
    for (size_t k = 0; i < count; ++i, ++k) {
        const double d = x[i] - y[i];
        lane[k] = __builtin_fma(d, d, lane[k]);
    }
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

using SquaredDistance = double (*)(const double*, const double*, size_t);

SquaredDistance chooseSquaredDistance() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return squaredDistanceFma;
    return squaredDistancePortable;
}

// Four squared distances from x at once, each summed exactly as above (lane k of a distance takes
// the values at k, k + 8, …; the tail and the pairwise sum of the lanes unchanged): four independent
// chains keep the multiply-add units busy where one distance waits on the latency of its own.
void finishLanes(const double* x, const double* y, size_t i, size_t count, double* lane, double& out) {
    for (size_t k = 0; i < count; ++i, ++k) {
        const double d = x[i] - y[i];
        lane[k] = std::fma(d, d, lane[k]);
    }
    out = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

void squaredDistances4Portable(const double* x, const double* const* y, size_t count, double* out) {
    for (size_t r = 0; r < 4; ++r) out[r] = squaredDistancePortable(x, y[r], count);
}

__attribute__((target("avx2,fma"))) void squaredDistances4Fma(const double* x, const double* const* y, size_t count,
                                                               double* out) {
    const double *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
    __m256d low0 = _mm256_setzero_pd(), low1 = low0, low2 = low0, low3 = low0;
    __m256d high0 = low0, high1 = low0, high2 = low0, high3 = low0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d x0 = _mm256_loadu_pd(x + i);
        const __m256d x1 = _mm256_loadu_pd(x + i + 4);
#define TESSAPHONE_LINKAGE_STEP(r)                                           \
    {                                                                        \
        const __m256d d0 = _mm256_sub_pd(x0, _mm256_loadu_pd(y##r + i));     \
        const __m256d d1 = _mm256_sub_pd(x1, _mm256_loadu_pd(y##r + i + 4)); \
        low##r = _mm256_fmadd_pd(d0, d0, low##r);                            \
        high##r = _mm256_fmadd_pd(d1, d1, high##r);                          \
    }
        TESSAPHONE_LINKAGE_STEP(0)
        TESSAPHONE_LINKAGE_STEP(1)
        TESSAPHONE_LINKAGE_STEP(2)
        TESSAPHONE_LINKAGE_STEP(3)
#undef TESSAPHONE_LINKAGE_STEP
    }
    const __m256d lows[4] = {low0, low1, low2, low3};
    const __m256d highs[4] = {high0, high1, high2, high3};
    for (size_t r = 0; r < 4; ++r) {
        alignas(32) double lane[8];
        _mm256_store_pd(lane, lows[r]);
        _mm256_store_pd(lane + 4, highs[r]);
        finishLanes(x, y[r], i, count, lane, out[r]);
    }
}

__attribute__((target("avx512f"))) void squaredDistances4Avx512(const double* x, const double* const* y,
                                                                 size_t count, double* out) {
    // Named accumulators, not an array: the compiler keeps them in registers.
    const double *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
    __m512d sum0 = _mm512_setzero_pd(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d xv = _mm512_loadu_pd(x + i);
        const __m512d d0 = _mm512_sub_pd(xv, _mm512_loadu_pd(y0 + i));
        const __m512d d1 = _mm512_sub_pd(xv, _mm512_loadu_pd(y1 + i));
        const __m512d d2 = _mm512_sub_pd(xv, _mm512_loadu_pd(y2 + i));
        const __m512d d3 = _mm512_sub_pd(xv, _mm512_loadu_pd(y3 + i));
        sum0 = _mm512_fmadd_pd(d0, d0, sum0);
        sum1 = _mm512_fmadd_pd(d1, d1, sum1);
        sum2 = _mm512_fmadd_pd(d2, d2, sum2);
        sum3 = _mm512_fmadd_pd(d3, d3, sum3);
    }
    const __m512d sums[4] = {sum0, sum1, sum2, sum3};
    for (size_t r = 0; r < 4; ++r) {
        alignas(64) double lane[8];
        _mm512_store_pd(lane, sums[r]);
        finishLanes(x, y[r], i, count, lane, out[r]);
    }
}

using SquaredDistances4 = void (*)(const double*, const double* const*, size_t, double*);

SquaredDistances4 chooseSquaredDistances4() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return squaredDistances4Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return squaredDistances4Fma;
    return squaredDistances4Portable;
}

// The bound behind the skipping of nodes, from the distances a[p], b[p] of two nodes to the same
// pivots: |A − B| ≥ |a − b| − 2γ(a + b) for the exact distances A, B of the computed a, b (γ the
// relative rounding of a computed distance), less an absolute term for distances that lost precision
// to underflow; the largest over the pivots is at most the exact distance, and the computed squared
// distance at least (1 − γ) times the exact one, less underflow. NaN when a pivot distance is NaN.
constexpr size_t kPivotCount = 8;

// bounds[k] for the node of pivot distances `a` and each node nodes[k] of `table` (kPivotCount
// distances per node).
void pivotBoundsPortable(const double* a, const double* table, const uint32_t* nodes, size_t count, double gamma,
                         double* bounds) {
    for (size_t k = 0; k < count; ++k) {
        const double* b = table + static_cast<size_t>(nodes[k]) * kPivotCount;
        double bound = 0;
        bool unknown = false;
        for (size_t p = 0; p < kPivotCount; ++p) {
            const double term = std::fabs(a[p] - b[p]) - 2 * gamma * (a[p] + b[p]) - 1e-150;
            unknown |= term != term;
            bound = std::max(bound, term);
        }
        bounds[k] = unknown ? std::numeric_limits<double>::quiet_NaN() : bound * bound * (1 - gamma) - 1e-300;
    }
}

__attribute__((target("avx512f"))) void pivotBoundsAvx512(const double* a, const double* table,
                                                           const uint32_t* nodes, size_t count, double gamma,
                                                           double* bounds) {
    static_assert(kPivotCount % 8 == 0);
    constexpr size_t kVectors = kPivotCount / 8;
    __m512d va[kVectors];
    for (size_t v = 0; v < kVectors; ++v) va[v] = _mm512_loadu_pd(a + 8 * v);
    const __m512d twoGamma = _mm512_set1_pd(2 * gamma);
    const __m512d underflow = _mm512_set1_pd(1e-150);
    const __m512i magnitude = _mm512_set1_epi64(0x7fffffffffffffff);
    for (size_t k = 0; k < count; ++k) {
        const double* b = table + static_cast<size_t>(nodes[k]) * kPivotCount;
        __m512d largest = _mm512_setzero_pd();
        __mmask8 unknown = 0;
        for (size_t v = 0; v < kVectors; ++v) {
            const __m512d vb = _mm512_loadu_pd(b + 8 * v);
            const __m512d difference =
                _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(_mm512_sub_pd(va[v], vb)), magnitude));
            const __m512d term =
                _mm512_sub_pd(difference, _mm512_fmadd_pd(twoGamma, _mm512_add_pd(va[v], vb), underflow));
            unknown |= _mm512_cmp_pd_mask(term, term, _CMP_UNORD_Q);
            largest = _mm512_max_pd(largest, term);
        }
        if (unknown != 0) {
            bounds[k] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        // The largest lane: halves, quarters, then pairs swapped within the vector.
        largest = _mm512_max_pd(largest, _mm512_shuffle_f64x2(largest, largest, 0x4e));
        largest = _mm512_max_pd(largest, _mm512_shuffle_f64x2(largest, largest, 0xb1));
        largest = _mm512_max_pd(largest, _mm512_permute_pd(largest, 0x55));
        const double bound = _mm512_cvtsd_f64(largest);
        bounds[k] = bound * bound * (1 - gamma) - 1e-300;
    }
}

using PivotBounds = void (*)(const double*, const double*, const uint32_t*, size_t, double, double*);

PivotBounds choosePivotBounds() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return pivotBoundsAvx512;
    return pivotBoundsPortable;
}

/// Runs body(begin, end) over consecutive ranges of [0, count) of `grain` items, on the calling
/// thread and on up to `threads` − 1 jobs of the shared pool. The caller claims ranges too and
/// then waits only for ranges other threads have begun, so the walk finishes even when no pool
/// worker is free (a clustering that itself runs on the pool). The first exception of a range is
/// rethrown on the caller once every begun range has ended.
class RangeRunner {
public:
    explicit RangeRunner(size_t threads) : threads_(std::max<size_t>(threads, 1)) {}

    size_t threads() const { return threads_; }

    template <class Body>
    void run(size_t count, size_t grain, const Body& body) {
        const size_t ranges = (count + grain - 1) / grain;
        if (threads_ == 1 || ranges <= 1) {
            if (count > 0) body(0, count, 0);
            return;
        }
        auto state = std::make_shared<State>();
        state->ranges = ranges;
        state->body = [&body, count, grain](size_t range) {
            body(range * grain, std::min(count, (range + 1) * grain), range);
        };
        auto& pool = platform::concurrency::ThreadPool::shared();
        const size_t helpers = std::min({threads_ - 1, ranges - 1, pool.threadCount()});
        for (size_t h = 0; h < helpers; ++h) {
            try {
                pool.submit([state] { state->work(); });
            } catch (const std::exception&) {
                break;  // the pool is going away: the caller does the rest
            }
        }
        state->work();
        std::unique_lock lock(state->mutex);
        state->allDone.wait(lock, [&] { return state->done == state->ranges; });
        if (state->error) std::rethrow_exception(state->error);
    }

private:
    struct State {
        size_t ranges = 0;
        std::function<void(size_t)> body;  // valid while a range is left to claim
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        size_t done = 0;
        std::exception_ptr error;

        void work() {
            for (;;) {
                const size_t range = next.fetch_add(1);
                if (range >= ranges) return;
                std::exception_ptr failure;
                try {
                    body(range);
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard lock(mutex);
                if (failure && !error) error = failure;
                if (++done == ranges) allDone.notify_all();
            }
        }
    };

    size_t threads_;
};

/// The squared distances between nodes and the centroid store of the merged nodes.
class CentroidDissimilarity {
public:
    static constexpr size_t kPivots = kPivotCount;

    CentroidDissimilarity(const double* data, size_t n, size_t dim, bool pruned)
        : data_(data), n_(n), dim_(dim), centroids_((n - 1) * dim), sizes_(2 * n - 1, 1.0) {
        // Relative rounding of a computed squared distance (each lane sums dim / 8 fused products,
        // then three additions; the differences add two roundings), doubled for a margin.
        gamma_ = static_cast<double>(dim + 16) * 0x1p-52;
        pruned_ = pruned && n > 2 * kPivots && dim >= 2 * kPivots && gamma_ < 1e-3;
        if (pruned_) choosePivots();
    }

    bool pruned() const { return pruned_; }

    /// Squared Euclidean distance between the vectors of nodes i and j; a NaN ends the clustering.
    double sqeuclidean_extended(NodeId i, NodeId j) const {
        static const SquaredDistance distance = chooseSquaredDistance();
        const double value = distance(vector(i), vector(j), dim_);
        if (std::isnan(value)) throw NaNDistance();
        return value;
    }

    /// Node `made` becomes the size-weighted mean of nodes a and b.
    void merge(NodeId a, NodeId b, NodeId made) {
        const double sizeA = sizes_[a], sizeB = sizes_[b];
        const double total = sizeA + sizeB;
        const double* va = vector(a);
        const double* vb = vector(b);
        double* target = &centroids_[(made - n_) * dim_];
        for (size_t k = 0; k < dim_; ++k) target[k] = std::fma(sizeA, va[k], sizeB * vb[k]) / total;
        sizes_[made] = total;
        if (pruned_) measurePivots(made);
    }

    /// bounds[k]: a lower bound of the squared distance that would be computed between `node` and
    /// nodes[k] (NaN when either has a distance to a pivot that is not finite: never used to skip).
    void lowerBounds(NodeId node, const NodeId* nodes, size_t count, double* bounds) const {
        static const PivotBounds compute = choosePivotBounds();
        compute(&pivotDistances_[static_cast<size_t>(node) * kPivots], pivotDistances_.data(), nodes, count, gamma_,
                bounds);
    }

    double size(NodeId node) const { return sizes_[node]; }

    /// The nearest of `count` nodes (`nodeAt(k)` for k = 0 … count − 1) to `node`: only a strictly
    /// smaller distance replaces the best so far, so among equals the first in that order wins.
    /// Leaves `distance` and `candidate` as they are when no distance is smaller.
    template <class NodeAt>
    void nearestOf(NodeId node, size_t count, const NodeAt& nodeAt, double& distance, NodeId& candidate) const {
        static const SquaredDistances4 distances4 = chooseSquaredDistances4();
        const double* x = vector(node);
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const NodeId ids[4] = {nodeAt(k), nodeAt(k + 1), nodeAt(k + 2), nodeAt(k + 3)};
            const double* ys[4] = {vector(ids[0]), vector(ids[1]), vector(ids[2]), vector(ids[3])};
            double d[4];
            distances4(x, ys, dim_, d);
            for (size_t r = 0; r < 4; ++r) {
                if (std::isnan(d[r])) throw NaNDistance();
                if (d[r] < distance) {
                    distance = d[r];
                    candidate = ids[r];
                }
            }
        }
        for (; k < count; ++k) {
            const NodeId j = nodeAt(k);
            const double d = sqeuclidean_extended(node, j);
            if (d < distance) {
                distance = d;
                candidate = j;
            }
        }
    }

    /// nearestOf over the nodes whose `bounds` (lowerBounds against `node`, in the same order) do not
    /// exceed both `ceiling` (a distance computed between `node` and one of these nodes, or
    /// infinity) and the smallest distance met so far.
    template <class NodeAt>
    void nearestOfBounded(NodeId node, size_t count, const NodeAt& nodeAt, const double* bounds, double ceiling,
                          double& distance, NodeId& candidate) const {
        constexpr size_t kBatch = 64;
        NodeId kept[kBatch];
        size_t held = 0;
        const auto flush = [&] {
            nearestOf(node, held, [&kept](size_t k) { return kept[k]; }, distance, candidate);
            held = 0;
        };
        for (size_t k = 0; k < count; ++k) {
            const double limit = std::min(ceiling, distance);
            if (bounds[k] > limit) continue;
            kept[held++] = nodeAt(k);
            if (held == kBatch) flush();
        }
        if (held > 0) flush();
    }

private:
    const double* vector(NodeId node) const {
        return node < n_ ? data_ + static_cast<size_t>(node) * dim_ : &centroids_[(node - n_) * dim_];
    }

    /// Pivot distance as a plain (not squared) distance; NaN when it is not finite.
    double pivotDistance(NodeId node, size_t pivot) const {
        static const SquaredDistance distance = chooseSquaredDistance();
        const double value = std::sqrt(distance(vector(node), vector(pivots_[pivot]), dim_));
        return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
    }

    void measurePivots(NodeId node) {
        for (size_t p = 0; p < kPivots; ++p)
            pivotDistances_[static_cast<size_t>(node) * kPivots + p] = pivotDistance(node, p);
    }

    /// Pivots far apart: point 0, then each time the point farthest from the pivots so far (the
    /// first of equals), which measures every point's pivot distances on the way.
    void choosePivots() {
        pivotDistances_.assign((2 * n_ - 1) * kPivots, 0.0);
        std::vector<double> nearestPivot(n_, std::numeric_limits<double>::infinity());
        NodeId next = 0;
        for (size_t p = 0; p < kPivots; ++p) {
            pivots_[p] = next;
            double farthest = -1;
            for (NodeId i = 0; i < n_; ++i) {
                const double d = pivotDistance(i, p);
                pivotDistances_[static_cast<size_t>(i) * kPivots + p] = d;
                nearestPivot[i] = std::min(nearestPivot[i], d);  // a NaN distance leaves it
                if (nearestPivot[i] > farthest) {
                    farthest = nearestPivot[i];
                    next = i;
                }
            }
        }
    }

    const double* data_;
    size_t n_;
    size_t dim_;
    std::vector<double> centroids_;
    std::vector<double> sizes_;
    bool pruned_ = false;
    double gamma_ = 0;
    NodeId pivots_[kPivots] = {};
    std::vector<double> pivotDistances_;  // node × kPivots
};

/// The active nodes in index order. A successor of 0 marks a removed node; the list also links the
/// ids of nodes not made yet, which the walks never reach because they stop at the node asking.
class doubly_linked_list {
public:
    explicit doubly_linked_list(NodeId size) : succ(size + 1), pred(size + 1) {
        for (NodeId i = 0; i < size; ++i) {
            pred[i + 1] = i;
            succ[i] = i + 1;
        }
    }

    void remove(NodeId node) {
        if (node == start) {
            start = succ[node];
        } else {
            succ[pred[node]] = succ[node];
            pred[succ[node]] = pred[node];
        }
        succ[node] = 0;
    }

    bool isInactive(NodeId node) const { return succ[node] == 0; }

    NodeId start = 0;
    std::vector<NodeId> succ;
    std::vector<NodeId> pred;
};

/// A binary min-heap of nodes keyed by their candidate distance; among equal keys the entry nearer
/// the top stays there.
class binary_min_heap {
public:
    binary_min_heap(std::vector<double>& keys, NodeId capacity) : keys_(keys), A(capacity), I(capacity) {}

    /// Holds nodes first … last − 1, heap order built bottom-up.
    void build(NodeId first, NodeId last) {
        size_ = last - first;
        for (NodeId p = 0; p < size_; ++p) {
            A[p] = first + p;
            I[first + p] = p;
        }
        for (NodeId p = size_ / 2; p > 0; --p) update_geq_(p - 1);
    }

    NodeId top() const { return A[0]; }

    /// The key of `node` grew: sift it down.
    void update_geq(NodeId node) { update_geq_(I[node]); }

    void remove(NodeId node) {
        const NodeId position = I[node];
        --size_;
        if (position == size_) return;
        A[position] = A[size_];
        I[A[position]] = position;
        if (key(position) <= keys_[node]) update_leq_(position);
        else update_geq_(position);
    }

    /// The entry of `oldNode` becomes `newNode` with the given key.
    void replace(NodeId oldNode, NodeId newNode, double value) {
        const NodeId position = I[oldNode];
        A[position] = newNode;
        I[newNode] = position;
        const bool smaller = value <= keys_[oldNode];
        keys_[newNode] = value;
        if (smaller) update_leq_(position);
        else update_geq_(position);
    }

private:
    double key(NodeId position) const { return keys_[A[position]]; }

    void swapPositions(NodeId p, NodeId q) {
        std::swap(A[p], A[q]);
        I[A[p]] = p;
        I[A[q]] = q;
    }

    void update_geq_(NodeId position) {
        for (;;) {
            const uint64_t left = 2 * uint64_t{position} + 1;
            if (left >= size_) return;
            const auto l = static_cast<NodeId>(left);
            const NodeId r = l + 1;
            NodeId target;
            if (key(l) < key(position)) {
                target = (r < size_ && key(r) < key(l)) ? r : l;
            } else if (r < size_ && key(r) < key(position)) {
                target = r;
            } else {
                return;
            }
            swapPositions(position, target);
            position = target;
        }
    }

    void update_leq_(NodeId position) {
        while (position > 0) {
            const NodeId parent = (position - 1) / 2;
            if (!(key(parent) > key(position))) return;
            swapPositions(position, parent);
            position = parent;
        }
    }

    std::vector<double>& keys_;
    std::vector<NodeId> A;  // position → node
    std::vector<NodeId> I;  // node → position
    NodeId size_ = 0;
};

struct Merge {
    NodeId a;
    NodeId b;
    double distance;
};

/// Nodes per range of a parallel walk: a range costs far more than handing it to another thread.
constexpr size_t walkGrain = 512;

/// The nearest active node below `node`, walking the list from its start; only a strictly smaller
/// distance replaces the candidate, so the lowest index wins ties. A long walk is split into ranges
/// of the list run across threads, each with the same rule, then combined in list order.
void nearestBelow(NodeId node, const doubly_linked_list& active, const CentroidDissimilarity& dissimilarity,
                  RangeRunner& runner, std::vector<NodeId>& walk, std::vector<double>& bounds, NodeId& candidate,
                  double& distance) {
    distance = std::numeric_limits<double>::infinity();
    candidate = active.start;
    walk.clear();
    for (NodeId j = active.start; j < node; j = active.succ[j]) walk.push_back(j);
    // With pivots: every node's bound, and the distance to the node of the smallest bound (most
    // likely the nearest) as the ceiling above which a node is skipped.
    double ceiling = std::numeric_limits<double>::infinity();
    const bool pruned = dissimilarity.pruned() && !walk.empty();
    if (pruned) {
        bounds.resize(walk.size());
        size_t likeliest = 0;
        dissimilarity.lowerBounds(node, walk.data(), walk.size(), bounds.data());
        for (size_t k = 1; k < walk.size(); ++k)
            if (bounds[k] < bounds[likeliest]) likeliest = k;
        ceiling = dissimilarity.sqeuclidean_extended(node, walk[likeliest]);
        // Only the nodes left are walked (in their order), so that a walk is split by its real work.
        size_t kept = 0;
        for (size_t k = 0; k < walk.size(); ++k) {
            if (bounds[k] > ceiling) continue;
            walk[kept] = walk[k];
            bounds[kept++] = bounds[k];
        }
        walk.resize(kept);
        bounds.resize(kept);
    }
    const auto nearestIn = [&](size_t begin, size_t end, double& rangeDistance, NodeId& rangeCandidate) {
        const auto at = [&walk, begin](size_t k) { return walk[begin + k]; };
        if (pruned)
            dissimilarity.nearestOfBounded(node, end - begin, at, bounds.data() + begin, ceiling, rangeDistance,
                                           rangeCandidate);
        else
            dissimilarity.nearestOf(node, end - begin, at, rangeDistance, rangeCandidate);
    };
    if (runner.threads() == 1 || walk.size() < 2 * walkGrain) {
        nearestIn(0, walk.size(), distance, candidate);
        return;
    }
    const size_t grain = std::max(walkGrain, walk.size() / (4 * runner.threads()) + 1);
    const size_t ranges = (walk.size() + grain - 1) / grain;
    std::vector<std::pair<double, NodeId>> best(ranges, {std::numeric_limits<double>::infinity(), active.start});
    runner.run(walk.size(), grain, [&](size_t begin, size_t end, size_t range) {
        nearestIn(begin, end, best[range].first, best[range].second);
    });
    for (const auto& [rangeDistance, rangeCandidate] : best) {
        if (rangeDistance < distance) {
            distance = rangeDistance;
            candidate = rangeCandidate;
        }
    }
}

void cluster(const double* data, size_t n, size_t dim, double* out, size_t threads, bool pruned) {
    const auto nodeCount = static_cast<NodeId>(2 * n - 1);
    const auto points = static_cast<NodeId>(n);
    CentroidDissimilarity dissimilarity(data, n, dim, pruned);
    std::vector<NodeId> candidates(nodeCount, 0);
    std::vector<double> keys(nodeCount, std::numeric_limits<double>::infinity());
    doubly_linked_list active(nodeCount);
    binary_min_heap heap(keys, nodeCount);
    std::vector<Merge> merges;
    merges.reserve(n - 1);
    RangeRunner runner(threads);
    std::vector<NodeId> walk;
    walk.reserve(n);
    std::vector<double> bounds;

    // Each point's nearest lower point. Rows cost their index, so ranges are handed out from the
    // last (longest) rows down, which keeps the threads' shares even at the end. A range of rows
    // meets the lower points a block at a time, each block read once for all its rows while it
    // stays in the cache; every row still meets the points in index order.
    const size_t rows = points - 1;
    const size_t rowGrain = std::max<size_t>(1, std::min<size_t>(32, rows / (8 * runner.threads()) + 1));
    const size_t pointBlock = std::max<size_t>(4, (size_t{256} << 10) / (dim * sizeof(double)));
    std::vector<NodeId> pointIds(dissimilarity.pruned() ? points : 0);
    for (NodeId i = 0; i < pointIds.size(); ++i) pointIds[i] = i;
    const auto nearestLowerPoints = [&](size_t begin, size_t end, size_t) {
        const auto high = static_cast<NodeId>(points - 1 - begin);  // rows high, high − 1, …, low
        const auto low = static_cast<NodeId>(points - end);
        for (NodeId i = low; i <= high; ++i) {
            keys[i] = std::numeric_limits<double>::infinity();
            candidates[i] = 0;
        }
        std::vector<double> rowBounds(dissimilarity.pruned() ? pointBlock : 0);
        for (NodeId block = 0; block < high; block += static_cast<NodeId>(pointBlock)) {
            for (NodeId i = std::max(low, block + 1); i <= high; ++i) {
                const NodeId blockEnd = std::min<NodeId>(i, block + static_cast<NodeId>(pointBlock));
                const auto at = [block](size_t k) { return static_cast<NodeId>(block + k); };
                if (!dissimilarity.pruned()) {
                    dissimilarity.nearestOf(i, blockEnd - block, at, keys[i], candidates[i]);
                    continue;
                }
                // Skipped: points whose bound exceeds the row's smallest distance so far.
                dissimilarity.lowerBounds(i, pointIds.data() + block, blockEnd - block, rowBounds.data());
                dissimilarity.nearestOfBounded(i, blockEnd - block, at, rowBounds.data(),
                                               std::numeric_limits<double>::infinity(), keys[i], candidates[i]);
            }
        }
    };
    if (static_cast<uint64_t>(n) * n < 2 * walkGrain * walkGrain) nearestLowerPoints(0, rows, 0);
    else runner.run(rows, rowGrain, nearestLowerPoints);
    heap.build(1, points);

    for (NodeId made = points; made < nodeCount; ++made) {
        NodeId a = heap.top();
        while (active.isInactive(candidates[a])) {
            nearestBelow(a, active, dissimilarity, runner, walk, bounds, candidates[a], keys[a]);
            heap.update_geq(a);
            a = heap.top();
        }
        const NodeId b = candidates[a];
        active.remove(a);
        active.remove(b);
        merges.push_back({a, b, keys[a]});
        if (made + 1 == nodeCount) break;

        dissimilarity.merge(a, b, made);
        NodeId candidate;
        double distance;
        nearestBelow(made, active, dissimilarity, runner, walk, bounds, candidate, distance);
        candidates[made] = candidate;
        heap.remove(b < active.start ? active.start : b);
        heap.replace(a, made, distance);
    }

    std::vector<double> sizes(n - 1);
    for (size_t r = 0; r < merges.size(); ++r) {
        const auto& merge = merges[r];
        const auto sizeOf = [&](NodeId node) { return node < points ? 1.0 : sizes[node - points]; };
        sizes[r] = sizeOf(merge.a) + sizeOf(merge.b);
    }
    for (size_t r = 0; r < merges.size(); ++r) {
        const auto& merge = merges[r];
        out[4 * r] = static_cast<double>(std::min(merge.a, merge.b));
        out[4 * r + 1] = static_cast<double>(std::max(merge.a, merge.b));
        out[4 * r + 2] = std::sqrt(merge.distance);
        out[4 * r + 3] = sizes[r];
    }
}

}  // namespace

uint32_t fastcluster::computeCentroidLinkage(const double* data, size_t n, size_t dim, double* out, size_t outCount,
                                             size_t threads, bool pruned) {
    if (data == nullptr || out == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    // Node ids and the centroid store are indexed with 32 bits.
    if (n >= idLimit || dim >= idLimit || 2 * n - 1 >= idLimit || (n - 1) * dim >= idLimit) return 2;
    if (outCount < 4 * (n - 1)) return 3;
    if (n == 1) return 0;
    try {
        cluster(data, n, dim, out, threads == 0 ? platform::concurrency::ThreadPool::processThreadCount() : threads,
                pruned);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

extern "C" uint32_t fastcluster_compute_centroid_linkage_threads(const double* data, size_t n, size_t dim,
                                                                  double* out, size_t outCount, size_t threads) {
    return fastcluster::computeCentroidLinkage(data, n, dim, out, outCount, threads, true);
}

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t dim, double* out,
                                                          size_t outCount) {
    return fastcluster_compute_centroid_linkage_threads(data, n, dim, out, outCount, 0);
}
