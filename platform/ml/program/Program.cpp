/*
 * Finds a function by name with a linear scan, returning the first match or null.
 */
#include "platform/ml/program/Program.hpp"

namespace platform::ml::program {

const Function* Program::function(std::string_view name) const {
    for (const auto& function : functions)
        if (function.name == name) return &function;
    return nullptr;
}

}  // namespace platform::ml::program
