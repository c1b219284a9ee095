#pragma once

#include <string>

#include "platform/ml/program/SourceLocation.hpp"
#include "platform/ml/program/Type.hpp"

/// A declared variable: function parameter, block input or operation result.
namespace platform::ml::program {

struct NamedType {
    std::string name;
    Type type;
    SourceLocation location;
};

}  // namespace platform::ml::program
