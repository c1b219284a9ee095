#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ml/program/SourceLocation.hpp"
#include "platform/ml/program/Value.hpp"

/// An operation argument: a parameter name bound to a variable, to an inline
/// literal, or (for tuple parameters such as `concat.values`) to a parenthesized
/// list of those.
namespace platform::ml::program {

struct Binding {
    std::string variable;          ///< the variable's name, when bound to one
    std::optional<Value> literal;  ///< the literal, when bound to one

    bool isVariable() const { return !literal.has_value(); }
};

struct Argument {
    std::string parameter;
    std::vector<Binding> bindings;
    bool isList = false;  ///< written "(a, b, …)"
    SourceLocation location;
};

}  // namespace platform::ml::program
