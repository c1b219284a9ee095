#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/ml/MLFeatureType.hpp"
#include "platform/ml/MLMultiArray.hpp"

/// One named input or output value of a model: a multi-array (the usual case), a 64-bit integer, a
/// double, a string or a dictionary of numbers keyed by strings or by 64-bit integers (a classifier's
/// class probabilities are keyed like its class labels). Both dictionary forms have type `dictionary`;
/// each accessor gives the entries of its own form and nothing for the other.
///
/// A feature value is an immutable value type. A multi-array value holds the array by shared pointer:
/// copies of the value refer to the same array, so an array written after it was wrapped is read with
/// its new contents (feature providers rely on this to refill inputs in place).
namespace platform::ml {

class MLFeatureValue {
public:
    using Dictionary = std::map<std::string, double>;
    using Int64KeyedDictionary = std::map<int64_t, double>;

    /// An invalid (empty) value.
    MLFeatureValue() = default;

    /// `MLFeatureValue(multiArray:)`. A null pointer gives an invalid value.
    MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);  // NOLINT(google-explicit-constructor)

    static MLFeatureValue withMultiArray(std::shared_ptr<MLMultiArray> multiArray) {
        return MLFeatureValue(std::move(multiArray));
    }
    static MLFeatureValue withInt64(int64_t value);
    static MLFeatureValue withDouble(double value);
    static MLFeatureValue withString(std::string value);
    static MLFeatureValue withDictionary(Dictionary value);
    static MLFeatureValue withInt64KeyedDictionary(Int64KeyedDictionary value);

    MLFeatureType type() const;

    /// The array of a multi-array value, else null.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const;
    /// The number of an int64 or double value (converted), else 0.
    int64_t int64Value() const;
    double doubleValue() const;
    /// The text of a string value, else empty.
    const std::string& stringValue() const;
    /// The entries of a string-keyed dictionary value, else empty.
    const Dictionary& dictionaryValue() const;
    /// The entries of an int64-keyed dictionary value, else empty.
    const Int64KeyedDictionary& int64KeyedDictionaryValue() const;

private:
    std::variant<std::monostate, std::shared_ptr<MLMultiArray>, int64_t, double, std::string, Dictionary,
                 Int64KeyedDictionary>
        value_;
};

}  // namespace platform::ml
