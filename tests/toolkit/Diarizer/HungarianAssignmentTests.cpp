/*
 * Tests for the assignment solver's two entry points. solve takes an n × n integer cost matrix
 * flattened row by row, with the cost of row r and column c at r·n + c. It returns the chosen
 * column for each row at the lowest total cost, and is checked against hand-worked cases and
 * against brute force over every permutation. maxScoreAssignment takes rows of double scores,
 * maximises their sum and marks rows left without a column with −1. Negative sizes, short or
 * ragged input, and values too large for 64-bit arithmetic throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <functional>
#include <stdexcept>

#include "toolkit/Diarizer/HungarianAssignment.hpp"

namespace tessaphone {
namespace {

TEST(HungarianAssignmentTest, SolvesSquareCostMatrices) {
    struct Case {
        const char* name;
        std::vector<int64_t> costs;
        int64_t n;
        std::vector<int64_t> expected;
    };
    // In "three by three" the rows pick columns 1, 0, 2 for 2 + 6 + 1 = 9, below the next best 2 +
    // 3 + 5 = 10. Costs past the first n × n are ignored, and ties go to the lowest columns.
    const std::vector<Case> cases = {
        {"empty", {}, 0, {}},
        {"one cell", {5}, 1, {0}},
        {"crossed", {4, 1, 2, 3}, 2, {1, 0}},
        {"all zero: lowest columns first", std::vector<int64_t>(9, 0), 3, {0, 1, 2}},
        {"three by three", {9, 2, 7, 6, 4, 3, 5, 8, 1}, 3, {1, 0, 2}},
        {"negative costs", {-5, 0, 0, -1}, 2, {0, 1}},
        {"extra values after n x n are ignored", {1, 0, 0, 1, 99}, 2, {1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HungarianAssignment::solve(c.costs, c.n), c.expected) << c.name;
}

TEST(HungarianAssignmentTest, FindsTheMinimumOfEveryPermutation) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        // Sizes cycle from 1 to 6, so the brute force below visits at most 6! = 720 permutations,
        // and costs range over −5 to 14.
        const int64_t n = 1 + trial % 6;
        std::vector<int64_t> costs(static_cast<size_t>(n * n));
        for (auto& cost : costs)
            cost = static_cast<int64_t>(random() % 20) - 5;  // with ties and negatives
        const auto total = [&](const std::vector<int64_t>& columns) {
            int64_t sum = 0;
            for (int64_t row = 0; row < n; ++row)
                sum += costs[static_cast<size_t>(row * n + columns[static_cast<size_t>(row)])];
            return sum;
        };
        std::vector<int64_t> permutation(static_cast<size_t>(n));
        std::iota(permutation.begin(), permutation.end(), 0);
        int64_t best = std::numeric_limits<int64_t>::max();
        // The do-while scores the starting identity order before next_permutation advances it.
        do {
            best = std::min(best, total(permutation));
        } while (std::next_permutation(permutation.begin(), permutation.end()));

        auto assignment = HungarianAssignment::solve(costs, n);
        // Ties allow several optimal answers, so the totals are compared rather than the columns;
        // sorting the result afterwards shows each column is used exactly once.
        EXPECT_EQ(total(assignment), best) << "trial " << trial;
        std::sort(assignment.begin(), assignment.end());
        permutation.assign(static_cast<size_t>(n), 0);
        std::iota(permutation.begin(), permutation.end(), 0);
        EXPECT_EQ(assignment, permutation) << "every column once";
    }
}

TEST(HungarianAssignmentTest, MaximisesScoresOnRectangularMatrices) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        std::vector<int64_t> expected;
    };
    // In "more columns than rows", row 0 takes column 2 (0.9) and row 1 takes column 0 (0.8), 1.7
    // in all, because both rows cannot take column 2. NaN and ±infinity lose to any finite score,
    // and a row holding only NaN still gets column 0.
    const std::vector<Case> cases = {
        {"no rows", {}, {}},
        {"an empty row", {{}}, {-1}},
        {"two by two", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
        {"two rows, one column", {{0.9}, {0.8}}, {0, -1}},
        {"NaN is the least attractive", {{0.2, nan, 0.5}}, {2}},
        {"infinity is not a bonus", {{inf, 0.1}}, {1}},
        {"negative infinity neither", {{-inf, -0.3}}, {1}},
        {"nothing finite", {{nan, nan}}, {0}},
        {"three rows, two columns", {{1.0, 0.0}, {0.0, 1.0}, {0.5, 0.5}}, {0, 1, -1}},
        {"more columns than rows", {{0.1, 0.2, 0.9}, {0.8, 0.1, 0.9}}, {2, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected) << c.name;
}

// Each call must throw std::invalid_argument: a negative n, fewer than n × n costs, n = 2^40 whose
// square does not fit in 64 bits, costs at the int64 maximum, rows of different lengths, and a
// score spread of 2e300.
TEST(HungarianAssignmentTest, RefusesCallerErrors) {
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"negative size", [] { HungarianAssignment::solve({}, -1); }},
        {"short cost matrix", [] { HungarianAssignment::solve(std::vector<int64_t>{1, 2, 3}, 2); }},
        {"size whose square overflows", [] { HungarianAssignment::solve({}, int64_t{1} << 40); }},
        {"costs beyond the solver's range",
         [] { HungarianAssignment::solve(std::vector<int64_t>(4, std::numeric_limits<int64_t>::max()), 2); }},
        {"ragged scores", [] { HungarianAssignment::maxScoreAssignment({{0.1, 0.2}, {0.3}}); }},
        {"score range past 64 bits", [] { HungarianAssignment::maxScoreAssignment({{1e300, -1e300}}); }},
    };
    for (const auto& [name, call] : refused)
        EXPECT_THROW(call(), std::invalid_argument) << name;
}

}  // namespace
}  // namespace tessaphone
