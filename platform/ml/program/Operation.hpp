#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/program/Argument.hpp"
#include "platform/ml/program/Block.hpp"
#include "platform/ml/program/NamedType.hpp"
#include "platform/ml/program/NamedValue.hpp"
#include "platform/ml/program/SourceLocation.hpp"

/// One statement of a block: `results = type(arguments)[attributes] {blocks};`.
/// Arguments and attributes keep their text order; look them up by name.
namespace platform::ml::program {

struct Operation {
    std::string type;  ///< the operation, e.g. "conv"
    std::vector<Argument> arguments;
    std::vector<NamedValue> attributes;
    std::vector<NamedType> results;
    std::vector<Block> blocks;  ///< nested blocks (control flow)
    SourceLocation location;

    const Argument* argument(std::string_view parameter) const;
    const Value* attribute(std::string_view key) const;
    /// The `name` attribute (the operation's own name, never referenced), or "".
    std::string name() const;
    /// How messages refer to the operation: its first result, else its name, else its type.
    std::string subject() const;
};

}  // namespace platform::ml::program
