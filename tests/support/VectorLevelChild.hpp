#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace tessaphone::testing {

/// How long a child running suites again may take: a few tens of seconds alone, many times that
/// under the sanitizers on a machine busy with other tests, and still within ctest's bound on each
/// test (scripts/test: 300 s, 900 s under the sanitizers), so that a child that hangs is reported
/// with its output rather than killed with its parent.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::minutes kVectorLevelChildBound(13);
#else
inline constexpr std::chrono::minutes kVectorLevelChildBound(4);
#endif

/// Whether a child started with `options` (its output going to a file of its own) ends with status 0
/// within `bound`; if not, a failure holding the child's output. CTest reports as skipped any test
/// whose output holds gtest's skip marker (gtest_discover_tests gives each test that
/// SKIP_REGULAR_EXPRESSION), and a child running suites skips some of their tests, so the marker is
/// written in lower case in the output passed on: a failing child is a failure.
::testing::AssertionResult childPasses(ChildProcess::Options options, std::chrono::milliseconds bound);

/// Runs this test executable again in a child process held to the vector level `level` ("avx2",
/// "baseline": TESSAPHONE_VECTOR_LEVEL, which holds oneDNN there too), on the tests `filter` names,
/// and expects them to pass. The results of every product of the model runtime depend on the
/// paths the processor's vector width selects (the order of a sum's additions among them), so the
/// tests whose results pass through those products run so on a processor wider than the level, to
/// show what a narrower one gives.
void expectChildPassesAtLevel(const std::string& level, const std::string& filter,
                              std::chrono::milliseconds bound = kVectorLevelChildBound);

/// Why a test that runs suites again held to AVX2 has nothing to add here (it is itself such a child,
/// or the processor runs the AVX2 paths anyway), or null where it runs them.
const char* whyNoChildAtAvx2();

/// A group of an executable's tests run again held to AVX2: a name for the test that runs them, and
/// their gtest filter.
struct Avx2ChildCase {
    const char* name;
    const char* filter;
};

/// The body of a parametrised test over such groups: skipped where whyNoChildAtAvx2 says, else the
/// group's tests in a child held to AVX2, expected to pass.
void expectGroupPassesAtAvx2(const Avx2ChildCase& group);

inline void PrintTo(const Avx2ChildCase& group, std::ostream* out) {
    *out << group.name;
}

/// The name of a parametrised test over such groups.
inline std::string avx2ChildCaseName(const ::testing::TestParamInfo<Avx2ChildCase>& info) {
    return info.param.name;
}

}  // namespace tessaphone::testing
