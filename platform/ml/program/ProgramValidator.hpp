#pragma once

#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/Program.hpp"

/// Checks the structure of a parsed program before anything is planned:
///
/// - at least one function, function names distinct;
/// - parameters are tensors or states of tensors, with distinct names;
/// - SSA: every variable is defined exactly once in its function (parameters,
///   results, block inputs) and before its use; a statement sees the function's
///   parameters, the earlier results of its block and of the enclosing blocks up
///   to the operation that holds it, and its block's inputs; names defined inside
///   a nested block are not visible after it;
/// - block and function outputs name visible variables;
/// - a state is only used as the `input` of `read_state`/`write_state`, and that
///   input is always a state;
/// - declared tensor types stay within the element limit.
///
/// Throws `ProgramError` (invalidProgram) naming the variable or function and the
/// statement's location. Types of operation results are checked later, when the
/// function is planned.
namespace platform::ml::program {

void validateProgram(const Program& program, const Limits& limits = {});

}  // namespace platform::ml::program
