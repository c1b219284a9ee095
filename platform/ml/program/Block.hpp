#pragma once

#include <string>
#include <vector>

#include "platform/ml/program/NamedType.hpp"
#include "platform/ml/program/SourceLocation.hpp"

/// A block of statements: the body of a function, or a nested block of a
/// control-flow operation (whose inputs are then the loop variables). Operations
/// are in SSA form and in execution order; `outputs` names the variables the block
/// returns.
namespace platform::ml::program {

struct Operation;

struct Block {
    std::vector<NamedType> inputs;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
    SourceLocation location;
};

}  // namespace platform::ml::program

// Blocks and operations contain each other; whoever uses a Block needs Operation complete.
#include "platform/ml/program/Operation.hpp"
