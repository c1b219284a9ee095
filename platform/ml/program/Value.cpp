/*
 * Extracts a scalar string literal's text, yielding nullopt unless the value is a rank-0 string
 * tensor holding data with exactly one string.
 */
#include "platform/ml/program/Value.hpp"

namespace platform::ml::program {

std::optional<std::string> Value::stringValue() const {
    if (!isTensor() || type.dataType != DataType::string || !type.shape.empty() || !tensor.valid())
        return std::nullopt;
    const auto values = tensor.strings();
    if (values.size() != 1) return std::nullopt;
    return values.front();
}

}  // namespace platform::ml::program
