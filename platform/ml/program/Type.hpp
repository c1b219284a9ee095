#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"

/// The declared type of a program value: a tensor (element type and shape, rank 0
/// for scalars, unknown dimensions allowed), a list, a tuple, a dictionary, or a
/// state (a persistent buffer wrapping a tensor type; function parameters only).
namespace platform::ml::program {

struct Type {
    enum class Kind { tensor, list, tuple, dict, state };

    Kind kind = Kind::tensor;
    DataType dataType = DataType::float32;  ///< tensor only
    Shape shape;                            ///< tensor only; may hold kUnknownDimension
    std::optional<int64_t> listLength;      ///< list only; nothing when written `?`
    /// list: {element}; tuple: the members; dict: {key, value}; state: {wrapped tensor}.
    std::vector<Type> members;

    static Type tensor(DataType dataType, Shape shape);
    static Type scalar(DataType dataType) { return tensor(dataType, {}); }
    static Type list(Type element, std::optional<int64_t> length);
    static Type tuple(std::vector<Type> members);
    static Type dict(Type key, Type value);
    static Type state(Type wrapped);

    bool isTensor() const { return kind == Kind::tensor; }
    bool isScalar() const { return kind == Kind::tensor && shape.empty(); }
    int64_t rank() const { return static_cast<int64_t>(shape.size()); }
    /// A tensor whose every dimension is known.
    bool hasFixedShape() const;

    bool operator==(const Type&) const = default;
};

/// The 1.0 text spelling: "tensor<fp16, [1, ?]>", "state<tensor<fp16, [2]>>".
std::string toString(const Type& type);

}  // namespace platform::ml::program
