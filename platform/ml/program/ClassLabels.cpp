/*
 * Extracts and validates the labels of a classify operation. `classesLiteral` finds the list
 * literal and prefers the argument over an attribute. `classLabelsOf` checks the literal's type,
 * copies each element into the string or int64 vector, and rejects an empty list or a repeated
 * label. Every failure throws invalidProgram with an empty subject.
 */
#include "platform/ml/program/ClassLabels.hpp"

#include <set>

#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw ProgramError::invalidProgram("", "classify: " + reason);
}

const Value& classesLiteral(const Operation& operation) {
    if (const Argument* argument = operation.argument("classes")) {
        // Only a single literal binding is accepted; a variable or a parenthesized list is
        // refused.
        if (argument->bindings.size() != 1 || argument->bindings.front().isVariable())
            refuse("classes must be a list literal");
        return *argument->bindings.front().literal;
    }
    if (const Value* attribute = operation.attribute("classes")) return *attribute;
    refuse("needs parameter classes");
}

}  // namespace

ClassLabels classLabelsOf(const Operation& operation) {
    const Value& literal = classesLiteral(operation);
    // A list type has exactly one member, its element type.
    if (literal.type.kind != Type::Kind::list || literal.type.members.size() != 1)
        refuse("classes must be a list literal of strings or int64, not " + toString(literal.type));
    const Type& element = literal.type.members.front();
    if (!element.isScalar() || (element.dataType != DataType::string && !isInteger(element.dataType)))
        refuse("classes must be a list of strings or int64, not of " + toString(element));

    ClassLabels labels;
    // Integer labels of every width are stored as int64.
    labels.dataType = element.dataType == DataType::string ? DataType::string : DataType::int64;
    for (const Value& member : literal.elements) {
        // Each element must hold data with exactly one value, which strings().front() or
        // elementAsInt64(0) then reads.
        if (!member.hasData() || member.tensor.elementCount() != 1)
            refuse("classes holds an element that is not a single value");
        if (labels.dataType == DataType::string) {
            labels.strings.push_back(member.tensor.strings().front());
        } else {
            labels.integers.push_back(member.tensor.elementAsInt64(0));
        }
    }
    if (labels.size() == 0) refuse("classes is empty");
    // Counts distinct labels through a set: ["a", "b", "a"] gives 2 against a size of 3 and is
    // refused.
    const bool distinct =
        labels.dataType == DataType::string
            ? std::set<std::string>(labels.strings.begin(), labels.strings.end()).size() == labels.size()
            : std::set<int64_t>(labels.integers.begin(), labels.integers.end()).size() == labels.size();
    if (!distinct) refuse("classes lists a label twice");
    return labels;
}

}  // namespace platform::ml::program
