/*
 * Looks up arguments and attributes by linear search, returning the first match or nullptr, and
 * builds the names that messages use.
 */
#include "platform/ml/program/Operation.hpp"

namespace platform::ml::program {

const Argument* Operation::argument(std::string_view parameter) const {
    for (const auto& argument : arguments)
        if (argument.parameter == parameter) return &argument;
    return nullptr;
}

const Value* Operation::attribute(std::string_view key) const {
    for (const auto& attribute : attributes)
        if (attribute.name == key) return &attribute.value;
    return nullptr;
}

std::string Operation::name() const {
    const Value* value = attribute("name");
    if (value == nullptr) return {};
    // A name attribute that is not a string also gives "".
    return value->stringValue().value_or("");
}

std::string Operation::subject() const {
    // A result x of a conv operation reads as "x (conv)".
    if (!results.empty()) return results.front().name + " (" + type + ")";
    const auto opName = name();
    if (!opName.empty()) return opName + " (" + type + ")";
    return type;
}

}  // namespace platform::ml::program
