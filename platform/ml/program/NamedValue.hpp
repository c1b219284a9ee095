#pragma once

#include <string>

#include "platform/ml/program/Value.hpp"

/// An attribute: a key and its literal (`name = string("conv0")`).
namespace platform::ml::program {

struct NamedValue {
    std::string name;
    Value value;
};

}  // namespace platform::ml::program
