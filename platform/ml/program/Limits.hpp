#pragma once

#include <cstdint>

/// Bounds that keep hostile model files from exhausting the stack or memory.
/// The defaults are far above what real speech models need; tests and fuzzers
/// lower them.
namespace platform::ml::program {

struct Limits {
    /// Nesting of brackets in types and literals, and of blocks.
    int maxNestingDepth = 64;
    /// Dimensions of any tensor type.
    int maxRank = 16;
    /// Elements of any tensor: declared, written as a literal, or computed.
    int64_t maxTensorElements = int64_t{1} << 32;
    /// Scalars and brackets in one inline literal.
    int64_t maxLiteralNodes = int64_t{1} << 22;
    /// Size of a program text.
    uint64_t maxProgramBytes = uint64_t{1} << 30;
    /// Iterations of one `while_loop` execution (a runaway loop fails instead of hanging).
    int64_t maxLoopIterations = 10'000'000;
    /// Bytes of values a function keeps from one run to the next (FunctionPlan.hpp, values kept between
    /// runs); 0 takes the larger of 64 MiB and the bytes of the function's constants.
    uint64_t maxKeptBytes = 0;
};

}  // namespace platform::ml::program
