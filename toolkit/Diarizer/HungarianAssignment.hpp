#pragma once

#include <cstdint>
#include <span>
#include <vector>

/// Exact linear assignment by the Hungarian algorithm (potentials and shortest augmenting paths,
/// O(n³)). Caller errors (a negative size, a cost matrix shorter than n × n, a ragged score
/// matrix, costs or scores whose arithmetic does not fit 64 bits) are `std::invalid_argument`.
namespace tessaphone::HungarianAssignment {

/// The assignment of minimum total cost on a square, row-major cost matrix of at least n × n
/// values: entry r is the column given to row r (−1 when none). Ties go to the earliest path and
/// the lowest column.
std::vector<int64_t> solve(std::span<const int64_t> costSquare, int64_t n);

/// For each row of a rectangular score matrix a distinct column (or −1) such that the sum of the
/// chosen scores is largest. Scores are compared to a millionth; non-finite scores count as below
/// every finite one.
std::vector<int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace tessaphone::HungarianAssignment
