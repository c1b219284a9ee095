#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Builds the complete agglomerative tree of `n` points of `dim` values (row-major in `data`) under
/// centroid linkage and writes it to `out` as n − 1 rows of four values in merge order: the smaller
/// and the larger node id (points are 0 … n − 1, the node made by row r is n + r), the Euclidean
/// distance between the two centroids, and the number of points in the new node. Rows are not
/// re-sorted, so a later row may carry a smaller distance.
///
/// Status, first check that applies: 1 for a null `data` or `out`; 0 for n = 0 (nothing written);
/// 1 for dim = 0; 2 when n or dim is 2^31 or more, or when 2n − 1 node ids or the (n − 1) × dim
/// centroid store reach 2^31; 3 when `outCount` is below 4(n − 1); 0 for n = 1 (nothing written);
/// then, during the clustering, 4 when memory runs out, 5 for a NaN distance or another standard
/// error, 255 for any other failure, and 0 on success. `out` is written only on success. Never lets
/// an error escape; re-entrant.
///
/// The distance walks run on the process's shared thread pool, as many threads as its policy
/// allows (TESSAPHONE_THREADS, else the CPUs the process may use); the tree is the same bits
/// whatever the number of threads.
uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t dim, double* out,
                                              size_t outCount);

/// The same with the walks on at most `threads` threads (1: the calling thread alone; 0: the
/// process's policy, as above).
uint32_t fastcluster_compute_centroid_linkage_threads(const double* data, size_t n, size_t dim, double* out,
                                                      size_t outCount, size_t threads);

#ifdef __cplusplus
}

namespace fastcluster {

/// fastcluster_compute_centroid_linkage_threads, with the walks' skipping of nodes that cannot be
/// nearest switched on (`pruned`, what the C entries do) or off; the tree is the same bits either
/// way, which tests compare.
uint32_t computeCentroidLinkage(const double* data, size_t n, size_t dim, double* out, size_t outCount,
                                size_t threads, bool pruned);

}  // namespace fastcluster
#endif
