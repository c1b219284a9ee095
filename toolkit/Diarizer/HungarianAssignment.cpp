/*
 * Exact minimum-cost assignment with integer costs, and a maximizing wrapper for floating-point
 * scores. `solve` runs the potentials form of the Hungarian algorithm on 1-based arrays, where
 * index 0 is a virtual column from which each row's search starts. `maxScoreAssignment` turns a
 * rectangular score matrix into a square cost matrix in millionths, padded with zero cost, solves
 * it, and drops the columns that come from padding. All potential arithmetic goes through checked
 * add and subtract, which throw `std::invalid_argument` on overflow.
 */
#include "toolkit/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

namespace tessaphone::HungarianAssignment {

namespace {

// Marks a column not reached yet in `minv` and `delta`. If every free column stays at or above
// this value, no column is picked and the costs are rejected as too large.
constexpr int64_t infinity = (int64_t{1} << 61) - 1;

[[noreturn]] void tooLarge() {
    throw std::invalid_argument("Assignment costs are too large for 64-bit arithmetic");
}

int64_t add(int64_t a, int64_t b) {
    return diarizer_frames::checkedAdd(a, b, tooLarge);
}

int64_t subtract(int64_t a, int64_t b) {
    return diarizer_frames::checkedSubtract(a, b, tooLarge);
}

}  // namespace

std::vector<int64_t> solve(std::span<const int64_t> costSquare, int64_t n) {
    if (n < 0) throw std::invalid_argument("The assignment size must not be negative, got " + std::to_string(n));
    if (n == 0) return {};
    int64_t cells;
    // The builtin catches n × n overflowing before the size comparison; values beyond the first n
    // × n are ignored.
    if (__builtin_mul_overflow(n, n, &cells) || static_cast<uint64_t>(cells) > costSquare.size()) {
        throw std::invalid_argument("The cost matrix holds " + std::to_string(costSquare.size()) +
                                    " values, fewer than " + std::to_string(n) + " x " + std::to_string(n));
    }

    // Arrays have n + 1 entries: `p[j]` is the row holding column j (0 for none), and `way[j]` is
    // the previous column on the augmenting path.
    const auto size = static_cast<size_t>(n) + 1;
    std::vector<int64_t> u(size, 0), v(size, 0), minv(size);
    std::vector<size_t> p(size, 0), way(size, 0);
    std::vector<char> used(size);
    const auto cost = [&](size_t row, size_t column) {
        return costSquare[(row - 1) * static_cast<size_t>(n) + (column - 1)];
    };

    for (size_t i = 1; i < size; ++i) {
        // Row i is parked on the virtual column. The search grows a tree until it reaches a column
        // with `p[j0] == 0`, which is a free column.
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const size_t i0 = p[j0];
            int64_t delta = infinity;
            size_t j1 = 0;
            for (size_t j = 1; j < size; ++j) {
                if (used[j]) continue;
                // The reduced cost of column j from the row just added to the tree: cost minus
                // both potentials.
                const int64_t cur = subtract(subtract(cost(i0, j), u[i0]), v[j]);
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // No free column below the infinity: the costs are out of the solver's range.
            if (j1 == 0) tooLarge();
            // Shifting tree rows up and tree columns down by delta keeps every reduced cost
            // non-negative and makes column j1 tight. The pending `minv` values of columns outside
            // the tree drop by the same amount.
            for (size_t j = 0; j < size; ++j) {
                if (used[j]) {
                    u[p[j]] = add(u[p[j]], delta);
                    v[j] = subtract(v[j], delta);
                } else {
                    minv[j] = subtract(minv[j], delta);
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walking back along `way` moves each row on the path one column over, which adds row i to
        // the matching.
        do {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    std::vector<int64_t> result(static_cast<size_t>(n), -1);
    for (size_t j = 1; j < size; ++j) {
        // Inverts the column-to-row map into a per-row column, converting back to 0-based indices.
        if (p[j] != 0) result[p[j] - 1] = static_cast<int64_t>(j - 1);
    }
    return result;
}

std::vector<int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    const size_t rows = scores.size();
    if (rows == 0) return {};
    const size_t columns = scores.front().size();
    for (size_t r = 1; r < rows; ++r) {
        if (scores[r].size() != columns) {
            throw std::invalid_argument("Score row " + std::to_string(r) + " has " +
                                        std::to_string(scores[r].size()) + " values, the first row " +
                                        std::to_string(columns));
        }
    }
    // With no columns, every row is left unassigned.
    if (columns == 0) return std::vector<int64_t>(rows, -1);

    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (const auto& row : scores) {
        for (double score : row) {
            if (!std::isfinite(score)) continue;
            highest = std::max(highest, score);
            lowest = std::min(lowest, score);
        }
    }
    const bool anyFinite = std::isfinite(highest);
    if (!anyFinite) highest = 0;
    // A non-finite score becomes one below the lowest finite score. When none is finite it becomes
    // −1; with highest set to 0, it then costs 1,000,000.
    const double replacement = anyFinite ? lowest - 1 : -1;

    const size_t n = std::max(rows, columns);
    // Padding cells cost 0. Every complete matching uses the same number of real cells, so the
    // least total cost is the largest score sum.
    std::vector<int64_t> costs(n * n, 0);
    constexpr double limit = 9223372036854775808.0;  // 2^63
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            const double score = std::isfinite(scores[r][c]) ? scores[r][c] : replacement;
            // The cost is the distance from the best score in millionths. For example, highest 0.9
            // and score 0.4 give 500,000.
            const double cost = std::round((highest - score) * 1'000'000.0);
            // The negated comparison also rejects NaN as well as anything outside the int64 range.
            if (!(cost < limit && cost >= -limit)) tooLarge();
            costs[r * n + c] = static_cast<int64_t>(cost);
        }
    }

    const auto assignment = solve(costs, static_cast<int64_t>(n));
    std::vector<int64_t> result(rows, -1);
    for (size_t r = 0; r < rows; ++r) {
        // Columns at or beyond the real column count are padding, so their rows stay −1.
        if (assignment[r] >= 0 && assignment[r] < static_cast<int64_t>(columns)) result[r] = assignment[r];
    }
    return result;
}

}  // namespace tessaphone::HungarianAssignment
