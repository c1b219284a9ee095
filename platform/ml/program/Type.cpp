/*
 * Builds Type values through named constructors that set kind and fill only the fields that kind
 * uses. It also spells any Type as text by recursing through members. Element, key/value and
 * wrapped types all sit in the members vector, so toString reads them by position.
 */
#include "platform/ml/program/Type.hpp"

#include <utility>

namespace platform::ml::program {

Type Type::tensor(DataType dataType, Shape shape) {
    Type type;
    type.kind = Kind::tensor;
    type.dataType = dataType;
    type.shape = std::move(shape);
    return type;
}

// The element is always members[0]. A missing length is printed as "?" by toString.
Type Type::list(Type element, std::optional<int64_t> length) {
    Type type;
    type.kind = Kind::list;
    type.listLength = length;
    type.members.push_back(std::move(element));
    return type;
}

Type Type::tuple(std::vector<Type> members) {
    Type type;
    type.kind = Kind::tuple;
    type.members = std::move(members);
    return type;
}

// Members are ordered key then value, which toString relies on when it reads at(0) and at(1).
Type Type::dict(Type key, Type value) {
    Type type;
    type.kind = Kind::dict;
    type.members.push_back(std::move(key));
    type.members.push_back(std::move(value));
    return type;
}

Type Type::state(Type wrapped) {
    Type type;
    type.kind = Kind::state;
    type.members.push_back(std::move(wrapped));
    return type;
}

// False for every non-tensor kind, even though their shape is empty.
bool Type::hasFixedShape() const {
    return kind == Kind::tensor && isFullyKnown(shape);
}

std::string toString(const Type& type) {
    switch (type.kind) {
        case Type::Kind::tensor:
            return "tensor<" + std::string(rawValue(type.dataType)) + ", " + shapeText(type.shape) + ">";
        case Type::Kind::list:
            // at() throws std::out_of_range on a hand-built list with no members, instead of
            // reading past the vector.
            return "list<" + toString(type.members.at(0)) + ", " +
                   (type.listLength ? std::to_string(*type.listLength) : std::string("?")) + ">";
        case Type::Kind::tuple: {
            std::string text = "tuple<";
            for (size_t i = 0; i < type.members.size(); ++i) {
                if (i > 0) text += ", ";
                text += toString(type.members[i]);
            }
            return text + ">";
        }
        case Type::Kind::dict:
            return "dict<" + toString(type.members.at(0)) + ", " + toString(type.members.at(1)) + ">";
        case Type::Kind::state:
            return "state<" + toString(type.members.at(0)) + ">";
    }
    // Reached only for a kind value outside the enum.
    return "?";
}

}  // namespace platform::ml::program
