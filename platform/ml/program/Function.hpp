#pragma once

#include <string>
#include <vector>

#include "platform/ml/program/Block.hpp"
#include "platform/ml/program/NamedType.hpp"
#include "platform/ml/program/NamedValue.hpp"
#include "platform/ml/program/Opset.hpp"

/// A function of a program: `func name<opset>(parameters) [attributes] { … } -> (outputs);`.
/// Parameters are the model inputs and, typed `state<…>`, its states. The outputs of
/// `body` are the function's results; their variable names are the output names.
namespace platform::ml::program {

struct Function {
    std::string name;
    Opset opset = Opset::iOS15;
    std::string opsetTag;  ///< as written
    std::vector<NamedType> parameters;
    std::vector<NamedValue> attributes;
    Block body;
    SourceLocation location;
};

}  // namespace platform::ml::program
