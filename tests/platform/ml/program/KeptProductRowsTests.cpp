// Rows of a product kept from one call to the next: which rows a call computes again as its
// operands change (rows of x, of the residual, the bias), that every row it fills from the call
// before is the one it would have computed, and the same through a prepared product whose results
// go to strided rows with a residual added in place.
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ml/program/kernels/KeptProductRows.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace {

using platform::ml::program::KeptProductRows;
using platform::ml::program::PreparedProduct;
using platform::ml::program::ProductActivation;
using platform::ml::program::ProductEpilogue;
using platform::ml::program::testing::normalValues;
using platform::ml::program::testing::relativeL2;

constexpr int64_t kRows = 64, kDepth = 24, kOutputs = 20;
/// x's rows are kXStride apart, y's (and the residual's) kYStride: the gaps hold values of their own.
constexpr int64_t kXStride = kDepth + 3, kYStride = kOutputs + 5;

/// A product's operands as a caller holds them between calls.
struct Operands {
    std::vector<float> x = normalValues(static_cast<size_t>(kRows * kXStride), 1.0f, 11);
    std::vector<float> residual = normalValues(static_cast<size_t>(kRows * kYStride), 1.0f, 12);
    std::vector<float> bias = normalValues(static_cast<size_t>(kOutputs), 0.5f, 13);
    std::vector<float> weight = normalValues(static_cast<size_t>(kOutputs * kDepth), 0.2f, 14);
};

/// Row m of relu(x · Wᵀ + bias) + residual, in double, into y (row stride kYStride).
void referenceRow(const Operands& o, bool withResidual, int64_t m, float* y) {
    for (int64_t j = 0; j < kOutputs; ++j) {
        double sum = o.bias[static_cast<size_t>(j)];
        for (int64_t i = 0; i < kDepth; ++i)
            sum += double(o.x[static_cast<size_t>(m * kXStride + i)]) *
                   o.weight[static_cast<size_t>(j * kDepth + i)];
        const double residual = withResidual ? o.residual[static_cast<size_t>(m * kYStride + j)] : 0.0;
        y[m * kYStride + j] = static_cast<float>(std::max(sum, 0.0) + residual);
    }
}

/// A change made to the operands before a call, and the rows that call is expected to compute.
struct Call {
    std::string change;
    std::function<void(Operands&)> apply;
    int64_t first, end;  // rows computed: [first, end); first = end = -1 when the call is not taken
};

/// Adds 1 to the first value of x's rows [first, end).
std::function<void(Operands&)> changeRows(int64_t first, int64_t end) {
    return [=](Operands& o) {
        for (int64_t m = first; m < end; ++m)
            o.x[static_cast<size_t>(m * kXStride)] += 1.0f;
    };
}

struct Sequence {
    std::string name;
    bool residual;
    bool inPlace;  // the residual is y itself
    std::vector<Call> calls;
};

const std::vector<Sequence> kSequences = {
    // A decoder: the rows after its sequence change at every step, and the sequence grows.
    {"growing sequence",
     false,
     false,
     {{"first call: watched", [](Operands&) {}, -1, -1},
      {"rows from 40 on: kept from now on, all computed", changeRows(40, kRows), 0, kRows},
      {"rows from 41 on: from 32", changeRows(41, kRows), 32, kRows},
      {"rows from 47 on: still from 32", changeRows(47, kRows), 32, kRows},
      {"rows from 48 on: from 48", changeRows(48, kRows), 48, kRows},
      {"row 50 alone: the rows after it reused too", changeRows(50, 51), 48, 51},
      {"row 5: from the start", changeRows(5, 6), 0, 6},
      {"nothing: computed whole", [](Operands&) {}, 0, kRows}}},
    {"residual",
     true,
     false,
     {{"first call: watched", [](Operands&) {}, -1, -1},
      {"rows from 20 on", changeRows(20, kRows), 0, kRows},
      {"values in the gaps between rows changed: nothing else, so computed whole",
       [](Operands& o) {
           for (int64_t m = 0; m < kRows; ++m) {
               o.x[static_cast<size_t>(m * kXStride + kDepth)] += 1.0f;
               o.residual[static_cast<size_t>(m * kYStride + kOutputs)] += 1.0f;
           }
       },
       0, kRows},
      // Rows computed are kept up to kRowAlignment past the first changed one (a growing sequence's
      // next rows); the ones after them are computed again at the next call.
      {"the residual's rows from 33 on alone: kept up to row 49",
       [](Operands& o) {
           for (int64_t m = 33; m < kRows; ++m)
               o.residual[static_cast<size_t>(m * kYStride + kOutputs - 1)] -= 2.0f;
       },
       32, kRows},
      {"rows from 60 on: from the first row not kept", changeRows(60, kRows), 48, kRows},
      {"the bias and rows from 60 on: every row, kept up to row 16",
       [](Operands& o) {
           o.bias[3] += 1.0f;
           changeRows(60, kRows)(o);
       },
       0, kRows},
      {"rows from 60 on again: from row 16", changeRows(60, kRows), 16, kRows},
      {"and once more: from 32, the first row not kept", changeRows(60, kRows), 32, kRows}}},
    // The residual is the result itself: y holds the residual when the call starts.
    {"residual in place",
     true,
     true,
     {{"first call: watched", [](Operands&) {}, -1, -1},
      {"rows from 30 on", changeRows(30, kRows), 0, kRows},
      {"the residual's row 62 alone",
       [](Operands& o) { o.residual[static_cast<size_t>(62 * kYStride)] += 3.0f; }, 48, 63},
      {"rows from 35 on", changeRows(35, kRows), 32, kRows},
      {"rows from 17 on", changeRows(17, kRows), 16, kRows}}},
};

TEST(KeptProductRows, ComputesTheChangedRowsAndFillsTheOthersWithWhatTheyWere) {
    for (const Sequence& sequence : kSequences) {
        KeptProductRows kept;
        Operands o;
        for (const Call& call : sequence.calls) {
            SCOPED_TRACE(sequence.name + ": " + call.change);
            call.apply(o);
            std::vector<float> expected(o.residual.size());
            for (int64_t m = 0; m < kRows; ++m)
                referenceRow(o, sequence.residual, m, expected.data());
            // y starts as NaN (or as the residual when that is y), gaps included.
            std::vector<float> y =
                sequence.inPlace
                    ? o.residual
                    : std::vector<float>(o.residual.size(), std::numeric_limits<float>::quiet_NaN());
            const std::vector<float> gaps = y;
            // The residual as the product reads it: y itself, or the caller's.
            const Operands seen = o;
            ProductEpilogue epilogue;
            epilogue.bias = o.bias.data();
            epilogue.activation = ProductActivation::relu;
            epilogue.residual =
                sequence.residual ? (sequence.inPlace ? y.data() : o.residual.data()) : nullptr;
            std::vector<std::pair<int64_t, int64_t>> computed;
            const bool taken = kept.multiply(o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride,
                                             kOutputs, epilogue, [&](int64_t first, int64_t count) {
                                                 computed.emplace_back(first, first + count);
                                                 for (int64_t m = first; m < first + count; ++m)
                                                     referenceRow(seen, sequence.residual, m, y.data());
                                             });
            if (call.first < 0) {
                EXPECT_FALSE(taken);
                EXPECT_TRUE(computed.empty());
                EXPECT_EQ(0u, kept.keptBytes());
                continue;
            }
            ASSERT_TRUE(taken);
            ASSERT_EQ(1u, computed.size());
            EXPECT_EQ(call.first, computed[0].first);
            EXPECT_EQ(call.end, computed[0].second);
            EXPECT_GT(kept.keptBytes(), 0u);
            for (int64_t m = 0; m < kRows; ++m)
                for (int64_t j = 0; j < kYStride; ++j) {
                    const auto at = static_cast<size_t>(m * kYStride + j);
                    if (j < kOutputs)
                        ASSERT_EQ(expected[at], y[at]) << "row " << m << ", column " << j;
                    else
                        ASSERT_TRUE(std::memcmp(&gaps[at], &y[at], sizeof(float)) == 0) << "gap of row " << m;
                }
        }
    }
}

TEST(KeptProductRows, StartsKeepingAtTheFirstRowsThatComeBack) {
    // A decoder's first steps after a short prompt: a few rows as they were, and the copies start
    // there, so that the first step past kRowAlignment already reuses them.
    KeptProductRows kept;
    Operands o;
    std::vector<float> y(o.residual.size());
    std::pair<int64_t, int64_t> computed{-1, -1};
    const auto call = [&] {
        computed = {-1, -1};
        return kept.multiply(o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride, kOutputs, {},
                             [&](int64_t first, int64_t count) {
                                 computed = {first, first + count};
                             });
    };
    EXPECT_FALSE(call());
    changeRows(3, kRows)(o);
    ASSERT_TRUE(call());
    EXPECT_GT(kept.keptBytes(), 0u);
    for (int64_t changed = 4; changed <= 17; ++changed) {
        changeRows(changed, kRows)(o);
        ASSERT_TRUE(call());
    }
    EXPECT_EQ(16, computed.first);
    EXPECT_EQ(kRows, computed.second);
}

TEST(KeptProductRows, PaddedCallsComputeTheirRowsAndZeroTheOthers) {
    // A decoder's padded sequence: the rows to compute grow by kRowAlignment as the sequence does, and
    // rows past them (never computed, never kept) count as changed once they are computed.
    struct PaddedCall {
        std::string change;
        std::function<void(Operands&)> apply;
        int64_t computedRows;
        int64_t first, end;  // rows computed; -1 when the call is not taken
    };
    const std::vector<PaddedCall> calls = {
        {"first call: watched", [](Operands&) {}, 16, -1, -1},
        {"rows from 10 on: kept from now on", changeRows(10, kRows), 16, 0, 16},
        {"rows from 11 on: all 16 again", changeRows(11, kRows), 16, 0, 16},
        {"rows from 17 on, 32 to compute: row 16 was never computed", changeRows(17, kRows), 32, 16, 32},
        {"rows from 18 on", changeRows(18, kRows), 32, 16, 32},
        {"rows from 33 on, 48 to compute", changeRows(33, kRows), 48, 32, 48},
        {"a new sequence: rows from 3 on, 16 to compute", changeRows(3, kRows), 16, 0, 16},
        {"nothing past the rows to compute changed", [](Operands&) {}, 16, 0, 16},
    };
    KeptProductRows kept;
    Operands o;
    for (const PaddedCall& call : calls) {
        SCOPED_TRACE(call.change);
        call.apply(o);
        std::vector<float> y(o.residual.size(), std::numeric_limits<float>::quiet_NaN());
        ProductEpilogue epilogue;
        epilogue.bias = o.bias.data();
        epilogue.activation = ProductActivation::relu;
        std::pair<int64_t, int64_t> computed{-1, -1};
        const bool taken = kept.multiply(
            o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride, kOutputs, epilogue,
            [&](int64_t first, int64_t count) {
                computed = {first, first + count};
                for (int64_t m = first; m < first + count; ++m)
                    referenceRow(o, false, m, y.data());
            },
            call.computedRows);
        EXPECT_EQ(call.first >= 0, taken);
        EXPECT_EQ(call.first, computed.first);
        EXPECT_EQ(call.end, computed.second);
        if (!taken) continue;
        std::vector<float> expected(y.size());
        for (int64_t m = 0; m < call.computedRows; ++m)
            referenceRow(o, false, m, expected.data());
        for (int64_t m = 0; m < kRows; ++m)
            for (int64_t j = 0; j < kOutputs; ++j) {
                const auto at = static_cast<size_t>(m * kYStride + j);
                ASSERT_EQ(m < call.computedRows ? expected[at] : 0.0f, y[at])
                    << "row " << m << ", column " << j;
            }
    }
}

TEST(KeptProductRows, PaddingCountsForProductsOfTheSequencesLengthOnItsThread) {
    constexpr int64_t length = 48, depth = 40, outputs = 70;
    const auto weight = normalValues(static_cast<size_t>(outputs * depth), 0.1f, 31);
    const auto x = normalValues(static_cast<size_t>(length * depth), 1.0f, 32);
    const auto product = PreparedProduct::fromFloat(weight.data(), outputs, depth, depth, 1);
    // Rows [0, computed) of x · Wᵀ, the others zeros, from y filled with NaN.
    const auto check = [&](int64_t rows, int64_t computed) {
        std::vector<float> y(static_cast<size_t>(rows * outputs), std::numeric_limits<float>::quiet_NaN());
        product->multiply(x.data(), rows, depth, y.data(), outputs, 1, {});
        for (int64_t m = 0; m < rows; ++m)
            for (int64_t j = 0; j < outputs; ++j) {
                double sum = 0.0;
                for (int64_t i = 0; i < depth; ++i)
                    sum += double(x[static_cast<size_t>(m * depth + i)]) *
                           weight[static_cast<size_t>(j * depth + i)];
                const float got = y[static_cast<size_t>(m * outputs + j)];
                if (m < computed)
                    ASSERT_NEAR(sum, got, 1e-4) << rows << " rows: row " << m;
                else
                    ASSERT_EQ(0.0f, got) << rows << " rows: row " << m;
            }
    };
    EXPECT_EQ(length, KeptProductRows::Padding::computedRows(length));
    {
        const KeptProductRows::Padding padding(length, 5);
        EXPECT_EQ(16, KeptProductRows::Padding::computedRows(length));
        EXPECT_EQ(40, KeptProductRows::Padding::computedRows(40));
        check(length, 16);
        check(40, 40);  // another row count: every row
        {
            const KeptProductRows::Padding inner(length, 20);
            EXPECT_EQ(32, KeptProductRows::Padding::computedRows(length));
        }
        EXPECT_EQ(16, KeptProductRows::Padding::computedRows(length));
        // Another thread (a pool worker) has no padding of its own.
        int64_t elsewhere = 0;
        std::thread([&] { elsewhere = KeptProductRows::Padding::computedRows(length); }).join();
        EXPECT_EQ(length, elsewhere);
    }
    EXPECT_EQ(length, KeptProductRows::Padding::computedRows(length));
    check(length, length);
}

TEST(KeptProductRows, LeavesCallsItCannotTakeToTheCaller) {
    const Operands o;
    std::vector<float> y(o.residual.size());
    int computed = 0;
    const auto count = [&](int64_t, int64_t) { ++computed; };
    // Too few rows to reuse a part of: never taken, however often the same rows come back.
    KeptProductRows few;
    for (int call = 0; call < 3; ++call)
        EXPECT_FALSE(few.multiply(o.x.data(), KeptProductRows::kLeastRows - 1, kXStride, kDepth, y.data(),
                                  kYStride, kOutputs, {}, count));
    // The very same rows at every call: a repeated prediction is computed whole, as before.
    KeptProductRows repeated;
    for (int call = 0; call < 3; ++call)
        EXPECT_FALSE(
            repeated.multiply(o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride, kOutputs, {}, count));
    EXPECT_EQ(0, computed);
    EXPECT_EQ(0u, repeated.keptBytes());
}

TEST(KeptProductRows, GivesUpWhenNothingIsReusedForLong) {
    KeptProductRows kept;
    Operands o;
    std::vector<float> y(o.residual.size());
    const auto call = [&] {
        return kept.multiply(o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride, kOutputs, {},
                             [](int64_t, int64_t) {});
    };
    EXPECT_FALSE(call());
    changeRows(40, kRows)(o);
    ASSERT_TRUE(call());
    ASSERT_GT(kept.keptBytes(), 0u);
    // Every row changes from now on (an encoder): the copies go after a while, and calls are left to
    // the caller again.
    bool left = false;
    for (int i = 0; i < 100 && !left; ++i) {
        changeRows(0, kRows)(o);
        left = !call();
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(0u, kept.keptBytes());
}

TEST(KeptProductRows, RowsOfACallThatFailedAreComputedAgain) {
    KeptProductRows kept;
    Operands o;
    std::vector<float> y(o.residual.size());
    std::pair<int64_t, int64_t> computed{-1, -1};
    const auto call = [&](bool fail) {
        computed = {-1, -1};
        return kept.multiply(o.x.data(), kRows, kXStride, kDepth, y.data(), kYStride, kOutputs, {},
                             [&](int64_t first, int64_t count) {
                                 if (fail) throw std::runtime_error("no memory");
                                 computed = {first, first + count};
                                 for (int64_t m = first; m < first + count; ++m)
                                     referenceRow(o, false, m, y.data());
                             });
    };
    EXPECT_FALSE(call(false));
    changeRows(40, kRows)(o);
    ASSERT_TRUE(call(false));
    // A call that changes rows from 20 on fails: its operands were taken, its results never came.
    changeRows(20, kRows)(o);
    EXPECT_THROW(call(true), std::runtime_error);
    // The same operands again: the rows the failed call took are computed, not taken from before.
    ASSERT_TRUE(call(false));
    EXPECT_EQ(16, computed.first);
    EXPECT_EQ(kRows, computed.second);
    std::vector<float> expected(y.size());
    for (int64_t m = 0; m < kRows; ++m)
        referenceRow(o, false, m, expected.data());
    for (int64_t m = 0; m < kRows; ++m)
        for (int64_t j = 0; j < kOutputs; ++j)
            ASSERT_EQ(expected[static_cast<size_t>(m * kYStride + j)],
                      y[static_cast<size_t>(m * kYStride + j)])
                << "row " << m;
}

TEST(KeptProductRows, PreparedProductsGiveTheExactProductOfEveryCall) {
    // Products of several blocks on the pool, results in strided rows with the residual added in place,
    // a sequence that grows by a row at each call (its later rows all changing) as a decoder's does.
    constexpr int64_t rows = 96, depth = 80, outputs = 300, yStride = outputs + 7, xStride = depth;
    const auto weight = normalValues(static_cast<size_t>(outputs * depth), 0.1f, 21);
    const auto bias = normalValues(static_cast<size_t>(outputs), 0.5f, 22);
    const auto residual = normalValues(static_cast<size_t>(rows * yStride), 1.0f, 23);
    auto x = normalValues(static_cast<size_t>(rows * xStride), 1.0f, 24);
    const auto product = PreparedProduct::fromFloat(weight.data(), outputs, depth, depth, 1);
    for (int64_t length = 10; length < 60; ++length) {
        SCOPED_TRACE(::testing::Message() << "sequence of " << length);
        for (int64_t m = length - 1; m < rows; ++m)
            x[static_cast<size_t>(m * xStride + (m + length) % depth)] += 0.25f;
        std::vector<float> y = residual, expected(static_cast<size_t>(rows * outputs)), got(expected.size());
        for (int64_t m = 0; m < rows; ++m)
            for (int64_t j = 0; j < outputs; ++j) {
                double sum = bias[static_cast<size_t>(j)];
                for (int64_t i = 0; i < depth; ++i)
                    sum += double(x[static_cast<size_t>(m * xStride + i)]) *
                           weight[static_cast<size_t>(j * depth + i)];
                expected[static_cast<size_t>(m * outputs + j)] =
                    static_cast<float>(std::tanh(sum) + residual[static_cast<size_t>(m * yStride + j)]);
            }
        product->multiply(x.data(), rows, xStride, y.data(), yStride, 1,
                          ProductEpilogue{bias.data(), ProductActivation::tanh, y.data()});
        for (int64_t m = 0; m < rows; ++m)
            std::copy_n(y.begin() + m * yStride, outputs, got.begin() + m * outputs);
        ASSERT_LT(relativeL2(got, expected), 1e-5);
    }
}

}  // namespace
