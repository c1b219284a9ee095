#include "FastClusterWrapper/CentroidLinkage.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

// Agglomerative clustering under centroid linkage with a lazily updated nearest-neighbour heap.
// Every merge makes a new node (n, n + 1, …) whose centroid is the size-weighted mean of its two
// parts; a node's nearest-neighbour candidate is always a node of lower index, and is recomputed
// only when the node reaches the top of the heap after its candidate was merged away. No n × n
// matrix is ever stored.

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

/// The squared distances between nodes and the centroid store of the merged nodes.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* data, size_t n, size_t dim)
        : data_(data), n_(n), dim_(dim), centroids_((n - 1) * dim), sizes_(2 * n - 1, 1.0) {}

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
    }

    double size(NodeId node) const { return sizes_[node]; }

private:
    const double* vector(NodeId node) const {
        return node < n_ ? data_ + static_cast<size_t>(node) * dim_ : &centroids_[(node - n_) * dim_];
    }

    const double* data_;
    size_t n_;
    size_t dim_;
    std::vector<double> centroids_;
    std::vector<double> sizes_;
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

/// The nearest active node below `node`, walking the list from its start; only a strictly smaller
/// distance replaces the candidate, so the lowest index wins ties.
void nearestBelow(NodeId node, const doubly_linked_list& active, const CentroidDissimilarity& dissimilarity,
                  NodeId& candidate, double& distance) {
    distance = std::numeric_limits<double>::infinity();
    candidate = active.start;
    for (NodeId j = active.start; j < node; j = active.succ[j]) {
        const double d = dissimilarity.sqeuclidean_extended(node, j);
        if (d < distance) {
            distance = d;
            candidate = j;
        }
    }
}

void cluster(const double* data, size_t n, size_t dim, double* out) {
    const auto nodeCount = static_cast<NodeId>(2 * n - 1);
    const auto points = static_cast<NodeId>(n);
    CentroidDissimilarity dissimilarity(data, n, dim);
    std::vector<NodeId> candidates(nodeCount, 0);
    std::vector<double> keys(nodeCount, std::numeric_limits<double>::infinity());
    doubly_linked_list active(nodeCount);
    binary_min_heap heap(keys, nodeCount);
    std::vector<Merge> merges;
    merges.reserve(n - 1);

    for (NodeId i = 1; i < points; ++i) {
        double best = std::numeric_limits<double>::infinity();
        NodeId candidate = 0;
        for (NodeId j = 0; j < i; ++j) {
            const double d = dissimilarity.sqeuclidean_extended(i, j);
            if (d < best) {
                best = d;
                candidate = j;
            }
        }
        keys[i] = best;
        candidates[i] = candidate;
    }
    heap.build(1, points);

    for (NodeId made = points; made < nodeCount; ++made) {
        NodeId a = heap.top();
        while (active.isInactive(candidates[a])) {
            nearestBelow(a, active, dissimilarity, candidates[a], keys[a]);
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
        nearestBelow(made, active, dissimilarity, candidate, distance);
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

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t dim, double* out,
                                                          size_t outCount) {
    if (data == nullptr || out == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    // Node ids and the centroid store are indexed with 32 bits.
    if (n >= idLimit || dim >= idLimit || 2 * n - 1 >= idLimit || (n - 1) * dim >= idLimit) return 2;
    if (outCount < 4 * (n - 1)) return 3;
    if (n == 1) return 0;
    try {
        cluster(data, n, dim, out);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}
