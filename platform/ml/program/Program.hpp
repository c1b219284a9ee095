#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/program/Function.hpp"
#include "platform/ml/program/NamedValue.hpp"

/// A parsed `model.mil`: the version of the text format (1.0 … 1.3, all read
/// alike), program attributes (such as `buildInfo`) and the functions in file order.
namespace platform::ml::program {

struct Program {
    std::string fileName;  ///< for messages
    int versionMajor = 1;
    int versionMinor = 0;
    std::vector<NamedValue> attributes;
    std::vector<Function> functions;

    const Function* function(std::string_view name) const;
};

}  // namespace platform::ml::program
