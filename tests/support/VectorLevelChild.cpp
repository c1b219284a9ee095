/*
 * Reruns this test binary in a child process held to one vector level through the
 * TESSAPHONE_VECTOR_LEVEL environment variable and a gtest filter, and turns the child's exit
 * status and log into an assertion. expectGroupPassesAtAvx2 reruns a group at "avx2" only from a
 * parent process on an AVX-512 processor.
 */
#include "tests/support/VectorLevelChild.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/ml/program/kernels/VectorLoops.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace tessaphone::testing {

::testing::AssertionResult childPasses(ChildProcess::Options options, std::chrono::milliseconds bound) {
    TemporaryDirectory folder;
    // The folder, and the log in it, is removed when this function returns, so the output is read
    // before then.
    options.outputFile = folder / "child.log";
    ChildProcess child(options);
    const auto status = child.waitForExit(bound);
    if (status == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    // An empty status means the child did not exit within the bound.
    if (status)
        failure << "the child ended with status " << *status << "\n";
    else
        failure << "the child did not end within " << std::chrono::duration<double>(bound).count() << " s\n";
    std::string output = child.output();
    // Rewritten so the child's skip lines, copied into this failure, do not read as skip lines of
    // the parent's own output.
    static constexpr std::string_view marker = "[  SKIPPED ]", written = "[  skipped ]";
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at))
        output.replace(at, marker.size(), written);
    return failure << output;
}

void expectChildPassesAtLevel(const std::string& level, const std::string& filter,
                              std::chrono::milliseconds bound) {
    ChildProcess::Options options;
    // Reruns the same executable, found through /proc.
    options.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=" + filter};
    options.environment = {{"TESSAPHONE_VECTOR_LEVEL", level}};
    EXPECT_TRUE(childPasses(std::move(options), bound));
}

const char* whyNoChildAtAvx2() {
    // A set level marks a child, so a child never starts children of its own.
    if (std::getenv("TESSAPHONE_VECTOR_LEVEL") != nullptr) return "already a child held to a level";
    if (platform::ml::program::vectorLevel() != platform::ml::program::VectorLevel::avx512)
        return "this processor runs the AVX2 paths anyway";
    return nullptr;
}

void expectGroupPassesAtAvx2(const Avx2ChildCase& group) {
    if (const char* why = whyNoChildAtAvx2()) GTEST_SKIP() << why;
    expectChildPassesAtLevel("avx2", group.filter);
}

}  // namespace tessaphone::testing
